// Writing archives: new members are added and an archive's other members
// are copied byte for byte into a new archive beside it, which is flushed,
// read back and checked, and only then renamed over the old one.
#pragma once

#include <string>
#include <vector>

namespace qovrim::lzh {

struct AddItem {
  std::string source;  // CP932 path of the file to add
  std::string name;    // CP932 member name (no folder)
};

enum class SameName {
  Refuse,   // a member of that name (letter case ignored) makes the run fail
  Replace,  // the new file takes the old member's place
};

struct WriteOptions {
  std::string method = "-lh5-";  // -lh0-, -lh5-, -lh6- or -lh7-
  int level = 2;                  // header level of new members: 0, 1 or 2
  SameName same_name = SameName::Replace;
};

struct WriteResult {
  bool ok = false;
  std::string error;                 // UTF-8, one line
  std::vector<std::string> methods;  // per added item, the method it got
};

// Adds the files to the archive (CP932 path), creating it when missing. On
// any failure the old archive is left as it was.
WriteResult add_files(const std::string& archive, const std::vector<AddItem>& items, const WriteOptions& options);

// Dictionary bits of a compressing method, 0 for -lh0-, -1 for one this
// writer does not produce.
int method_dictionary_bits(const std::string& method);

}  // namespace qovrim::lzh
