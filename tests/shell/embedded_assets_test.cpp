#include "platform/embedded_assets.h"

#include <algorithm>
#include <string>
#include <vector>
#include <gtest/gtest.h>
#include <sodium.h>

#include <larkspire/build_config.h>

#include "shell/identity/local_pages.h"
#include "shell/navigation/connection_failure.h"
#include "shell/page/crash_recovery.h"
#include "update/verify/base64.h"

namespace larkspire::assets {
namespace {

// The text between `open` (found from `from` on) and the next `close`; empty when either is missing.
std::string between(const std::string& text, std::string_view open, std::string_view close, std::size_t from = 0) {
  const auto start = text.find(open, from);
  if (start == std::string::npos) return {};
  const auto end = text.find(close, start + open.size());
  if (end == std::string::npos) return {};
  return text.substr(start + open.size(), end - start - open.size());
}

// The opening tag of the element whose text is `label`: "<a id=... href=...>" for ">Повторить</a>".
std::string opening_tag_of(const std::string& html, const std::string& label) {
  const auto text = html.find(">" + label + "<");
  if (text == std::string::npos) return {};
  const auto open = html.rfind('<', text);
  return html.substr(open, text - open + 1);
}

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

// What a screen reader needs of each page as the shell shows it: the language, a
// title naming the state, a message region present from the start that holds the
// message, and an action that describes itself by the message through ids the
// document has.
TEST(EmbeddedAssets, EachPageHasATitleAMessageRegionAndAnActionThatTellsTheMessage) {
  const std::string connection = *decompress(*find_asset("/index.html"));
  const shell::ConnectionFailure refused{shell::FailureKind::Refused, std::nullopt};
  const std::string failure = shell::failure_page_html(failure_page_template(), refused, "https://p.example/a");
  const std::string crash =
      shell::crash_page_html(crash_page_template(), shell::WebProcessEnd::OutOfMemory, "https://p.example/a");
  struct Case {
    const char* page;
    const std::string& html;
    std::string title;
    const char* region;  // the message region's opening attributes
    std::vector<std::string> message;
    std::string action;
    bool autofocus;  // a page that runs no script focuses its action by itself
  } cases[] = {
      {"connection page", connection, "Подключение к порталу…",
       R"(id="message" class="message" role="status" aria-live="polite" aria-atomic="true")",
       {"Подключение к порталу…"}, "Повторить", false},
      {"failure page", failure, "Нет связи с порталом", R"(id="message" class="message" role="alert")",
       {"Нет связи с порталом", "Сервер портала не принимает соединения"}, "Повторить", true},
      {"crash page", crash, "Страница перестала отвечать", R"(id="message" role="alert")",
       {"Страница перестала отвечать", "Странице не хватило памяти."}, "Перезагрузить", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    EXPECT_NE(c.html.find("<html lang=\"ru\">"), std::string::npos);
    EXPECT_EQ(between(c.html, "<title>", "</title>"), c.title);
    const std::string region = between(c.html, std::string("<div ") + c.region + ">", "</div>");
    ASSERT_FALSE(region.empty()) << "no message region " << c.region;
    for (const std::string& text : c.message) EXPECT_NE(region.find(text), std::string::npos) << text;
    // Nothing around the region hides it from the start.
    const auto body = c.html.find("<body");
    ASSERT_NE(body, std::string::npos);
    const std::string before_region = c.html.substr(body, c.html.find(c.region) - body);
    EXPECT_EQ(before_region.find(" hidden"), std::string::npos);
    EXPECT_EQ(before_region.find("aria-hidden"), std::string::npos);
    const std::string action = opening_tag_of(c.html, c.action);
    ASSERT_FALSE(action.empty()) << c.action;
    EXPECT_EQ(action.find(" autofocus") != std::string::npos, c.autofocus) << action;
    const std::string described_by = between(action, "aria-describedby=\"", "\"");
    ASSERT_FALSE(described_by.empty()) << action;
    std::size_t at = 0;
    while (at < described_by.size()) {
      const auto end = std::min(described_by.find(' ', at), described_by.size());
      const std::string id = described_by.substr(at, end - at);
      EXPECT_NE(region.find("id=\"" + id + "\""), std::string::npos) << "describedby " << id << " outside the message";
      at = end + 1;
    }
  }
}

TEST(EmbeddedAssets, HighContrastSheetFollowsTheDesktopThemeByName) {
  const std::string_view sheet = high_contrast_style_sheet();
  const std::string_view inverse = high_contrast_inverse_style_sheet();
  EXPECT_NE(sheet.find(":focus-visible"), std::string_view::npos);
  EXPECT_NE(sheet.find("--larkspire-hc-ink: #000000;"), std::string_view::npos);
  // The inverse sheet is the same sheet with its two colours swapped after it.
  EXPECT_TRUE(inverse.starts_with(sheet));
  EXPECT_NE(inverse.find("--larkspire-hc-ink: #ffffff !important;", sheet.size()), std::string_view::npos);
  EXPECT_EQ(sheet.find('\0'), std::string_view::npos);
  struct Case {
    std::string_view theme;
    std::string_view expected;
  } cases[] = {
      {"HighContrast", sheet}, {"HighContrastInverse", inverse}, {"Adwaita", {}}, {"Adwaita-dark", {}},
      {"highcontrast", {}},    {"HighContrast-dark", {}},        {"", {}},
  };
  for (const Case& c : cases) {
    const std::string_view chosen = high_contrast_style_sheet_for_theme(c.theme);
    EXPECT_EQ(chosen.data(), c.expected.data()) << c.theme;
    EXPECT_EQ(chosen.size(), c.expected.size()) << c.theme;
  }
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
