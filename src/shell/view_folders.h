// The private folders that archive members are extracted into for viewing,
// and their removal when a run that made them was killed before it could
// remove them itself.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>

namespace qovrim {

// The name of every view folder starts so; the rest is made unique when the
// folder is created.
inline constexpr std::string_view VIEW_FOLDER_PREFIX = "QOVRIM-VIEW-";

// Removes, inside `base`, the folders whose names are VIEW_FOLDER_PREFIX
// (exactly, letter case included) and the six letters and digits the
// folder maker adds, and that were last
// changed before `started`, the start of the running instance. Only real
// folders of the user running the program are taken: a link, a file, a
// folder of another name or another user's folder is left alone. Returns
// how many folders went.
std::size_t remove_stale_view_folders(std::string_view base, std::filesystem::file_time_type started);

}  // namespace qovrim
