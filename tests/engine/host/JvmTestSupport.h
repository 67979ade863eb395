#pragma once
// The one Java VM of a test process, started on first use with the Java test host on its class
// path, and shared by every test of the process.
#include <memory>
#include <string>

#include "engine/host/JniBridge.h"

namespace lumo_test {

std::shared_ptr<engine::JniBridge> SharedJvm();

// Lower-case hex MD5 of the bytes, as the Java test host writes it.
std::string Md5Hex(engine::HostBytes bytes);

}  // namespace lumo_test
