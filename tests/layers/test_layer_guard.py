#!/usr/bin/env python3
"""The layer guard's rules and the include-style rewriter, on small trees made here."""
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPTS = os.path.join(os.environ.get("LUMO_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", "..")),
                       "scripts")
GUARD = os.path.join(SCRIPTS, "check-layers")
FIXER = os.path.join(SCRIPTS, "fix-include-style")


def make_tree(root, files):
    for path, text in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8", newline="") as f:
            f.write(text)


def run(script, root, *args):
    done = subprocess.run([sys.executable, script, "--root", root, *args], capture_output=True, text=True)
    return done.returncode, done.stdout, done.stderr


# Headers every tree below has, so that includes resolve.
BASE = {
    "engine/core/Log.h": "",
    "engine/core/Runtime.h": "",
    "engine/host/lumo_api.h": "",
    "engine/assets/BundleContent.h": "",
    "Scrpts/Loaders/FileUtil.h": "",
    "Scrpts/Motion/Easing.h": "",
    "Scrpts/ModuleComponents.h": "",
    "tests/support/Helper.h": "",
}


class LayerRules(unittest.TestCase):
    def guard(self, files, *checks):
        with tempfile.TemporaryDirectory() as root:
            make_tree(root, {**BASE, **files})
            return run(GUARD, root, *checks)

    def test_a_clean_tree_passes(self):
        code, out, _ = self.guard({
            "engine/core/Log.cpp": '#include "engine/core/Log.h"\n#include <openssl/evp.h>\n#include "Runtime.h"\n',
            "Scrpts/Loaders/FileUtil.cpp": '#include "Scrpts/Loaders/FileUtil.h"\n#include <vector>\n'
                                           '#include <string_view>\n#include "engine/core/Log.h"\n',
            "tools/pack/main.cpp": '#include "Scrpts/Motion/Easing.h"\n#include <png.h>\n',
            "tests/engine/LogTest.cpp": '#include "engine/assets/BundleContent.h"\n',
        })
        self.assertEqual(code, 0, out)

    def test_each_broken_layer_is_reported_with_its_file_and_line(self):
        cases = [
            ("engine/core/Bad.cpp", '#include "Scrpts/Loaders/FileUtil.h"\n', "engine/ never includes the module"),
            ("engine/core/Bad.cpp", '// two\n#include "Loaders/FileUtil.h"\n', "engine/ never includes the module"),
            ("Scrpts/Bad.cpp", '#include <openssl/evp.h>\n', "not a C++ standard header"),
            ("Scrpts/Bad.cpp", '#include <unistd.h>\n', "not a C++ standard header"),
            ("Scrpts/Bad.cpp", '#include <GLES3/gl3.h>\n', "not a C++ standard header"),
            ("Scrpts/Bad.cpp", '#include "tests/support/Helper.h"\n', "includes only engine/ and itself"),
            ("Scrpts/Bad.cpp", '#include "engine/assets/BundleContent.h"\n', "internal to engine/"),
            ("tools/pack/Bad.cpp", '#include "engine/assets/BundleContent.h"\n', "internal to engine/"),
            ("apps/lumo-host/Bad.cpp", '#include "engine/assets/BundleContent.h"\n', "internal to engine/"),
        ]
        for path, text, reason in cases:
            with self.subTest(path=path, text=text):
                code, out, _ = self.guard({path: text})
                self.assertEqual(code, 1, out)
                self.assertIn(reason, out)
                line = text.count("\n")
                self.assertTrue(out.startswith(f"{path}:{line}: [layers]"), out)

    def test_the_host_may_include_only_the_host_headers(self):
        files = {"apps/lumo-host/Host.cpp": '#include "engine/host/lumo_api.h"\n#include "Scrpts/ModuleComponents.h"\n'
                                            '#include "engine/core/Log.h"\n'}
        self.assertEqual(self.guard(files, "app-headers")[0], 0)
        code, out, _ = self.guard({"apps/lumo-host/Host.cpp": '#include "engine/core/Runtime.h"\n'}, "app-headers")
        self.assertEqual(code, 1)
        self.assertIn('apps/lumo-host/Host.cpp:1: [app-headers] "engine/core/Runtime.h"', out)
        # The layers check alone does not hold the host to its list.
        self.assertEqual(self.guard({"apps/lumo-host/Host.cpp": '#include "engine/core/Runtime.h"\n'})[0], 0)

    def test_an_unknown_check_is_a_usage_error(self):
        self.assertEqual(self.guard({}, "everything")[0], 2)


class IncludeStyle(unittest.TestCase):
    FILES = {
        "Scrpts/Loaders/Requester.cpp": '#include "FileUtil.h"\r\n#include "Motion/Easing.h"  // easing\r\n'
                                        '#include "Scrpts/ModuleComponents.h"\r\n#include "generated_version.h"\r\n'
                                        '#include <vector>\r\n',
        "Scrpts/Motion/Easing.cpp": '#include "Easing.h"\n#include "../Loaders/FileUtil.h"\n',
        "engine/core/Runtime.cpp": '#include "Runtime.h"\n#include "Log.h"\n',
        "apps/lumo-host/main.cpp": '#include "Loaders/FileUtil.h"\n',
        "tests/Scrpts/EasingTest.cpp": '#include "Motion/Easing.h"\n#include "tests/support/Helper.h"\n',
    }

    def test_the_rewriter_makes_every_include_root_relative_once(self):
        with tempfile.TemporaryDirectory() as root:
            make_tree(root, {**BASE, **self.FILES})
            code, out, _ = run(GUARD, root, "include-style")
            self.assertEqual(code, 1)
            self.assertIn('Scrpts/Loaders/Requester.cpp:1: [include-style] "FileUtil.h" should be written from the '
                          'repository root: "Scrpts/Loaders/FileUtil.h"', out)

            code, out, err = run(FIXER, root)
            self.assertEqual(code, 0, err)
            self.assertIn("5 file(s) rewritten", out)
            with open(os.path.join(root, "Scrpts/Loaders/Requester.cpp"), encoding="utf-8", newline="") as f:
                self.assertEqual(f.read(), '#include "Scrpts/Loaders/FileUtil.h"\r\n'
                                           '#include "Scrpts/Motion/Easing.h"  // easing\r\n'
                                           '#include "Scrpts/ModuleComponents.h"\r\n#include "generated_version.h"\r\n'
                                           '#include <vector>\r\n')
            with open(os.path.join(root, "Scrpts/Motion/Easing.cpp"), encoding="utf-8") as f:
                self.assertEqual(f.read(), '#include "Scrpts/Motion/Easing.h"\n#include "Scrpts/Loaders/FileUtil.h"\n')
            with open(os.path.join(root, "engine/core/Runtime.cpp"), encoding="utf-8") as f:
                self.assertEqual(f.read(), '#include "engine/core/Runtime.h"\n#include "engine/core/Log.h"\n')

            self.assertEqual(run(GUARD, root, "include-style")[0], 0)
            self.assertEqual(run(GUARD, root, "layers")[0], 0)
            code, out, _ = run(FIXER, root)
            self.assertEqual(code, 0)
            self.assertIn("0 file(s) rewritten", out)

    def test_a_name_two_include_roots_hold_is_left_alone_and_reported(self):
        with tempfile.TemporaryDirectory() as root:
            make_tree(root, {**BASE, "Scrpts/Util.h": "", "apps/lumo-host/Util.h": "",
                             "tests/X.cpp": '#include "Util.h"\n'})
            code, _, err = run(FIXER, root)
            self.assertEqual(code, 1)
            self.assertIn('tests/X.cpp:1: "Util.h" could be Scrpts/Util.h or apps/lumo-host/Util.h', err)
            with open(os.path.join(root, "tests/X.cpp"), encoding="utf-8") as f:
                self.assertEqual(f.read(), '#include "Util.h"\n')


if __name__ == "__main__":
    unittest.main()
