#include "package_builder.h"

#include <memory>
#include <stdexcept>

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "test_support.h"

namespace larkspire::update::testing {
namespace {

struct WriterFree {
  void operator()(archive* writer) const { archive_write_free(writer); }
};
struct EntryFree {
  void operator()(archive_entry* entry) const { archive_entry_free(entry); }
};

la_ssize_t append(archive*, void* data, const void* buffer, size_t length) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(data);
  const auto* bytes = static_cast<const std::uint8_t*>(buffer);
  out->insert(out->end(), bytes, bytes + length);
  return static_cast<la_ssize_t>(length);
}

}  // namespace

std::vector<std::uint8_t> build_package(const std::vector<PackageItem>& items, PackageFormat format, bool gzip) {
  std::vector<std::uint8_t> out;
  std::unique_ptr<archive, WriterFree> writer(archive_write_new());
  if (gzip) archive_write_add_filter_gzip(writer.get());
  switch (format) {
    case PackageFormat::Pax: archive_write_set_format_pax_restricted(writer.get()); break;
    case PackageFormat::Ustar: archive_write_set_format_ustar(writer.get()); break;
    case PackageFormat::Gnu: archive_write_set_format_gnutar(writer.get()); break;
  }
  archive_write_set_bytes_in_last_block(writer.get(), 1);
  if (archive_write_open(writer.get(), &out, nullptr, append, nullptr) != ARCHIVE_OK) {
    throw std::runtime_error(archive_error_string(writer.get()));
  }
  for (const auto& item : items) {
    std::unique_ptr<archive_entry, EntryFree> entry(archive_entry_new());
    archive_entry_set_pathname(entry.get(), item.path.c_str());
    archive_entry_set_mtime(entry.get(), item.mtime, 0);
    archive_entry_set_perm(entry.get(), item.mode);
    std::string data;
    switch (item.type) {
      case ItemType::File:
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        data = item.size >= 0 ? std::string(static_cast<std::size_t>(item.size), '\0') : item.contents;
        archive_entry_set_size(entry.get(), static_cast<la_int64_t>(data.size()));
        break;
      case ItemType::Directory: archive_entry_set_filetype(entry.get(), AE_IFDIR); break;
      case ItemType::Symlink:
        archive_entry_set_filetype(entry.get(), AE_IFLNK);
        archive_entry_set_symlink(entry.get(), item.contents.c_str());
        break;
      case ItemType::Hardlink:
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_hardlink(entry.get(), item.contents.c_str());
        archive_entry_set_size(entry.get(), 0);
        break;
      case ItemType::CharDevice:
        archive_entry_set_filetype(entry.get(), AE_IFCHR);
        archive_entry_set_rdev(entry.get(), makedev(1, 3));
        break;
      case ItemType::Fifo: archive_entry_set_filetype(entry.get(), AE_IFIFO); break;
    }
    if (archive_write_header(writer.get(), entry.get()) < ARCHIVE_WARN) {
      throw std::runtime_error(archive_error_string(writer.get()));
    }
    if (!data.empty()) archive_write_data(writer.get(), data.data(), data.size());
  }
  archive_write_close(writer.get());
  return out;
}

Tree snapshot(const std::filesystem::path& root) {
  Tree tree;
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(root, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    struct stat info {};
    lstat(it->path().c_str(), &info);
    TreeEntry entry{'?', static_cast<unsigned>(info.st_mode & 07777), ""};
    if (S_ISREG(info.st_mode)) {
      entry.type = 'f';
      entry.contents = read_file(it->path());
    } else if (S_ISDIR(info.st_mode)) {
      entry.type = 'd';
    } else if (S_ISLNK(info.st_mode)) {
      entry.type = 'l';
      entry.contents = std::filesystem::read_symlink(it->path()).string();
    }
    tree[it->path().lexically_relative(root).string()] = entry;
  }
  return tree;
}

}  // namespace larkspire::update::testing
