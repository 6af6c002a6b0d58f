#include "platform/embedded_assets.h"

#include <string>
#include <gtest/gtest.h>
#include <sodium.h>

#include <larkspire/build_config.h>

#include "shell/identity/local_pages.h"
#include "update/verify/base64.h"

namespace larkspire::assets {
namespace {

// The CSP source of a text: 'sha256-' and the base64 of its SHA-256, as a browser computes it.
std::string csp_hash_of(std::string_view text) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  return "'sha256-" + update::encode_base64(std::span<const std::uint8_t>(digest, sizeof digest)) + "'";
}

TEST(EmbeddedAssets, ConnectionPageIsOneDocumentWithItsScriptAndStyleInlineAndAHashedLogo) {
  const auto& page = connection_page();
  ASSERT_EQ(page.size(), 2u);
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
    // The logo: a content-hashed name under /assets/, referenced by the document.
    EXPECT_TRUE(asset.path.starts_with("/assets/logo-")) << asset.path;
    EXPECT_NE(html->find(std::string(asset.path)), std::string::npos) << asset.path;
  }
  // No outside script or style sheet: one inline script and one style element.
  EXPECT_EQ(html->find(" src=\"/assets/index"), std::string::npos);
  EXPECT_EQ(html->find("stylesheet"), std::string::npos);
  EXPECT_EQ(find_asset("/assets/index.js"), nullptr);
  EXPECT_EQ(find_asset("/../index.html"), nullptr);
}

TEST(EmbeddedAssets, FailurePageLooksLikeTheConnectionPageAndRunsNoScript) {
  const std::string page(failure_page_template());
  for (const char* mark : {"{{TITLE}}", "{{EXPLANATION}}", "{{ADDRESS}}", "{{RETRY_URL}}"}) {
    EXPECT_NE(page.find(mark), std::string::npos) << mark;
  }
  EXPECT_NE(page.find("default-src 'none'; style-src 'unsafe-inline'; img-src 'self'"), std::string::npos);
  EXPECT_EQ(page.find("<script"), std::string::npos);
  // The connection page's style sheet inline, and its logo by its hashed name.
  EXPECT_EQ(page.find("stylesheet"), std::string::npos);
  EXPECT_NE(page.find("--brand: #2f6fed"), std::string::npos);
  const Asset& logo = connection_page()[1];
  EXPECT_NE(page.find("src=\"" + std::string(logo.path) + "\""), std::string::npos);
}

TEST(EmbeddedAssets, InlineScriptCarriesTheBuildsPortalOriginAndBothHashesMatchTheDocument) {
  const std::string html = *decompress(*find_asset("/index.html"));
  const auto element_text = [&](std::string_view open, std::string_view close) {
    const auto start = html.find(open);
    EXPECT_NE(start, std::string::npos) << open;
    const auto text_start = start + open.size();
    return html.substr(text_start, html.find(close, text_start) - text_start);
  };
  const std::string script = element_text("<script>", "</script>");
  const std::string style = element_text("<style>", "</style>");
  EXPECT_NE(script.find("\"" + std::string(build::kPortalOrigin) + "\""), std::string::npos);
  EXPECT_NE(style.find(".retry"), std::string::npos);
  EXPECT_EQ(kScriptSourceHash, csp_hash_of(script));
  EXPECT_EQ(kStyleSourceHash, csp_hash_of(style));
  // Exactly one element of each: the hashes allow nothing else.
  EXPECT_EQ(html.find("<script", html.find("<script") + 1), std::string::npos);
  EXPECT_EQ(html.find("<style", html.find("<style") + 1), std::string::npos);
}

TEST(EmbeddedAssets, CorruptDataIsRefusedNotReadPastItsEnd) {
  const Asset& real = *find_asset("/index.html");
  const Asset truncated{real.path, real.mime_type, real.brotli.substr(0, real.brotli.size() / 2), real.size};
  EXPECT_FALSE(decompress(truncated).has_value());
}

TEST(EmbeddedAssets, PageScriptsAreEmbedded) {
  EXPECT_NE(bridge_script().find("__LARKSPIRE_NATIVE__"), std::string_view::npos);
  EXPECT_NE(ipc_script().find("__LARKSPIRE_IPC__"), std::string_view::npos);
  // The world script reaches the handler the shell registers, by its name.
  EXPECT_NE(ipc_world_script().find("handlers." + std::string(shell::IPC_MESSAGE_HANDLER) + ";"), std::string_view::npos);
  EXPECT_NE(services_script().find("Notification"), std::string_view::npos);
}

}  // namespace
}  // namespace larkspire::assets
