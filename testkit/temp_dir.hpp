#pragma once

#include <filesystem>
#include <string_view>

namespace testkit {

// A newly created, uniquely named directory under $TMPDIR (or /tmp when
// TMPDIR is unset or empty). Destroying the handle removes the directory with
// everything in it; errors during removal are ignored. Move-only: a moved-from
// handle owns nothing and removes nothing.
class TempDir {
 public:
  // Creates "<tmp>/<prefix>XXXXXX" with mkdtemp (mode 0700). Throws
  // std::system_error naming the template path when it cannot be created.
  explicit TempDir(std::string_view prefix = "testkit-");
  TempDir(TempDir&& other) noexcept;
  TempDir& operator=(TempDir&& other) noexcept;
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();

  // The absolute path of the directory; empty once moved from.
  const std::filesystem::path& path() const { return m_path; }

 private:
  void remove();

  std::filesystem::path m_path;
};

}  // namespace testkit
