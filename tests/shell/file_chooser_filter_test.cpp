/*
 * Checks how an HTML accept attribute becomes file-chooser filter rules. read_accept_attribute
 * splits, trims, lowercases and deduplicates the attribute. chooser_filter merges the MIME types
 * the engine reports with the extensions from the attribute the page reported. filter_display_name
 * labels the result.
 */
#include "shell/page/file_chooser_filter.h"

#include <gtest/gtest.h>

namespace larkspire::shell {
namespace {

using Strings = std::vector<std::string>;

TEST(FileChooserFilter, ReadsExtensionsAndMimeTypesFromAccept) {
  struct Case {
    std::string_view accept;
    // Holds MIME types first, then extensions without their leading dot, both lowercased and in
    // first-seen order.
    FileFilterRules expected;
  } cases[] = {
      {".pdf", {{}, {"pdf"}}},
      {" .PDF , application/PDF,.Docx", {{"application/pdf"}, {"pdf", "docx"}}},
      {"image/*,.tar.gz", {{"image/*"}, {"tar.gz"}}},
      {".pdf,.pdf,,  ,", {{}, {"pdf"}}},
      // Neither form, or a pattern in disguise: left out.
      {"pdf, */*, image/, /png, .*, .., .a/b, .a b, .-x., application/p*f", {}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(read_accept_attribute(c.accept), c.expected) << c.accept;
}

TEST(FileChooserFilter, ExtensionsJoinOnlyWhenTheReportedInputMatchesTheRequest) {
  struct Case {
    std::string_view what;
    Strings engine;
    std::optional<std::string> reported;
    FileFilterRules expected;
  } cases[] = {
      {"extensions only", {}, ".pdf", {{}, {"pdf"}}},
      {"both", {"application/pdf"}, "application/pdf,.pdf", {{"application/pdf"}, {"pdf"}}},
      {"nothing reported", {"image/png"}, std::nullopt, {{"image/png"}, {}}},
      {"another input's attribute", {"image/png"}, ".pdf", {{"image/png"}, {}}},
      {"no accept at all", {}, std::nullopt, {}},
      {"engine's type in another case", {"Image/PNG"}, "image/png,.png", {{"image/png"}, {"png"}}},
  };
  // Extensions join only when the reported attribute's MIME types equal the engine's after
  // lowercasing. Against engine "image/png", ".pdf" is dropped because the type sets differ.
  for (const auto& c : cases) EXPECT_EQ(chooser_filter(c.engine, c.reported), c.expected) << c.what;
  // Extensions come first in upper case, then MIME types as given, joined by ", ".
  EXPECT_EQ(filter_display_name({{"image/*"}, {"pdf", "docx"}}), "PDF, DOCX, image/*");
}

}  // namespace
}  // namespace larkspire::shell
