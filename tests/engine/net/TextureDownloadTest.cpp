/*
 * Downloads bodies from a test HTTP server through a TextureDownloadHandler and checks the texture
 * or the error that comes out. FetchTexture sends the request and steps frames until it is done,
 * so the tests look only at the outcome. A valid PNG must give back its exact pixels, while plain
 * text and a 404 page must both leave the texture null but end in different results.
 */
#include "engine/net/TextureDownloadHandler.h"

#include <gtest/gtest.h>

#include "engine/net/HttpRequest.h"
#include "engine/render/ImageCodec.h"
#include "engine/render/Texture2D.h"
#include "tests/engine/net/FrameDriver.h"
#include "tests/support/TestHttpServer.h"

namespace {

using engine::HttpRequest;
using engine::HttpResult;
using engine::TextureDownloadHandler;

std::shared_ptr<HttpRequest> FetchTexture(const std::string& url) {
  auto request = HttpRequest::Get(url, std::make_unique<TextureDownloadHandler>());
  request->Send();
  // EXPECT does not leave the function, so a request that is still unfinished is returned too and
  // the caller's own checks run on it.
  EXPECT_TRUE(nettest::RunFramesUntil([&] { return request->isDone(); }));
  return request;
}

TEST(TextureDownloadTest, PngBodyBecomesAReadableTexture) {
  // 3 x 2 pixels, bottom row first: red green blue / white black grey.
  const std::vector<std::uint8_t> rgba = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255,
                                          255, 255, 255, 255, 0, 0, 0, 255, 128, 128, 128, 128};
  const auto png = engine::ImageCodec::EncodePng(rgba, 3, 2, 4);
  ASSERT_FALSE(png.empty());
  testsupport::TestHttpServer server;
  server.ServeBody("/bg.png", std::string(png.begin(), png.end()), "image/png");

  auto request = FetchTexture(server.Url("/bg.png"));
  ASSERT_EQ(request->result(), HttpResult::Success) << request->error();
  const auto& texture = request->handler<TextureDownloadHandler>()->texture();
  ASSERT_NE(texture, nullptr);
  EXPECT_EQ(texture->width(), 3);
  EXPECT_EQ(texture->height(), 2);
  const auto raw = texture->GetRawTextureData();
  // With both end iterators given, std::equal also compares the lengths, so missing or extra bytes
  // fail as well.
  EXPECT_TRUE(std::equal(rgba.begin(), rgba.end(), raw.begin(), raw.end()));
}

TEST(TextureDownloadTest, BodyThatIsNotAnImageGivesNoTexture) {
  testsupport::TestHttpServer server;
  server.ServeBody("/notes.txt", "just text", "text/plain");
  server.ServeStatus("/missing.png", 404, "<html>Not Found</html>");

  auto text = FetchTexture(server.Url("/notes.txt"));
  EXPECT_EQ(text->result(), HttpResult::DataProcessingError);
  EXPECT_NE(text->error().find("cannot decode"), std::string::npos) << text->error();
  EXPECT_EQ(text->handler<TextureDownloadHandler>()->texture(), nullptr);

  auto missing = FetchTexture(server.Url("/missing.png"));
  // This body is no image either, but the HTTP status decides: the result is ProtocolError, not
  // DataProcessingError.
  EXPECT_EQ(missing->result(), HttpResult::ProtocolError);
  EXPECT_EQ(missing->error(), "HTTP/1.1 404 Not Found");
  EXPECT_EQ(missing->handler<TextureDownloadHandler>()->texture(), nullptr);
}

}  // namespace
