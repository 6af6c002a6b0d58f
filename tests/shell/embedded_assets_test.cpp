#include "platform/embedded_assets.h"

#include <gtest/gtest.h>

#include <larkspire/build_config.h>

namespace larkspire::assets {
namespace {

TEST(EmbeddedAssets, ConnectionPageDecompressesAndReferencesItsHashedFiles) {
  const auto& page = connection_page();
  ASSERT_EQ(page.size(), 4u);
  const Asset* document = find_asset("/");
  ASSERT_NE(document, nullptr);
  EXPECT_EQ(document, find_asset("/index.html"));
  const auto html = decompress(*document);
  ASSERT_TRUE(html.has_value());
  EXPECT_NE(html->find("<html lang=\"ru\">"), std::string::npos);
  for (const Asset& asset : page) {
    const auto bytes = decompress(asset);
    ASSERT_TRUE(bytes.has_value()) << asset.path;
    EXPECT_EQ(bytes->size(), asset.size);
    EXPECT_LT(asset.brotli.size(), asset.size) << asset.path;
    if (asset.path == "/index.html") continue;
    // Content-hashed names under /assets/, each referenced by the document.
    EXPECT_TRUE(asset.path.starts_with("/assets/")) << asset.path;
    EXPECT_NE(html->find(std::string(asset.path)), std::string::npos) << asset.path;
  }
  EXPECT_EQ(find_asset("/assets/index.js"), nullptr);
  EXPECT_EQ(find_asset("/../index.html"), nullptr);
}

TEST(EmbeddedAssets, ScriptCarriesTheBuildsPortalOriginAndItsHash) {
  for (const Asset& asset : connection_page()) {
    if (asset.mime_type != "text/javascript") continue;
    const auto script = decompress(asset);
    EXPECT_NE(script->find("\"" + std::string(build::kPortalOrigin) + "\""), std::string::npos);
  }
  EXPECT_TRUE(std::string_view(kScriptSourceHash).starts_with("'sha256-"));
}

TEST(EmbeddedAssets, CorruptDataIsRefusedNotReadPastItsEnd) {
  const Asset& real = *find_asset("/index.html");
  const Asset truncated{real.path, real.mime_type, real.brotli.substr(0, real.brotli.size() / 2), real.size};
  EXPECT_FALSE(decompress(truncated).has_value());
}

TEST(EmbeddedAssets, PageScriptsAreEmbedded) {
  EXPECT_NE(bridge_script().find("__LARKSPIRE_NATIVE__"), std::string_view::npos);
  EXPECT_NE(ipc_script().find("larkspire-ipc://localhost/"), std::string_view::npos);
  EXPECT_NE(services_script().find("Notification"), std::string_view::npos);
}

}  // namespace
}  // namespace larkspire::assets
