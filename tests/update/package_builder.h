// Builds update packages (gzip tar archives) in memory for the installation tests,
// including hostile ones, with libarchive's writer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace larkspire::update::testing {

enum class ItemType { File, Directory, Symlink, Hardlink, CharDevice, Fifo };

struct PackageItem {
  PackageItem(std::string path, ItemType type = ItemType::File, std::string contents = "", unsigned mode = 0644,
              long long mtime = 1'700'000'000, long long size = -1)
      : path(std::move(path)), type(type), contents(std::move(contents)), mode(mode), mtime(mtime), size(size) {}
  std::string path;
  ItemType type = ItemType::File;
  std::string contents;  // files; the link target of links
  unsigned mode = 0644;
  long long mtime = 1'700'000'000;
  long long size = -1;  // files: the announced size when not the contents' length (contents then all zero)
};

enum class PackageFormat { Pax, Ustar, Gnu };

// A gzip tar (or a plain tar when !gzip) of the items, in order.
std::vector<std::uint8_t> build_package(const std::vector<PackageItem>& items, PackageFormat format = PackageFormat::Pax,
                                        bool gzip = true);

// Everything below `root`: relative path -> type, mode and contents (link target for links).
struct TreeEntry {
  char type;  // 'f', 'd', 'l', '?'
  unsigned mode;
  std::string contents;
  bool operator==(const TreeEntry&) const = default;
};
using Tree = std::map<std::string, TreeEntry>;
Tree snapshot(const std::filesystem::path& root);

}  // namespace larkspire::update::testing
