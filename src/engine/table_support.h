// Small pieces shared by the engine's files (not used outside the engine).
#pragma once

#include <string>
#include <string_view>

#include "fs/fs.h"
#include "shell/forum_page.h"
#include "shell/shared_state.h"

namespace qovrim::engine {

// The forum name that sorts after every folder name (code 255).
inline const std::string LAST_NAME = std::string(1, '\xFF');

// A blank page of the table as the survey creates it, and a blank saved page.
FORUMPAGE blank_page();
FORUMPAGE blank_saved_page();

// COPYDIR as its 80-character field holds it: blank-padded. A longer path
// is kept whole (a cut path would name another folder).
std::string copydir_field(std::string_view folder);

// CFILE as its field holds an archive name: its first 8 characters (a
// double-byte character counting as one), blank-padded to 8 characters.
std::string cfile_field(std::string_view name);

// Why a save folder cannot be used: it cannot be stored (above), or one of
// the folder names of a full path would not pass as an archive name
// (fs::name_problem: "..", characters file names cannot hold, device
// names, ...): BadInput with the reason (UTF-8). A blank or relative
// folder gives no error: the run says itself that it has no usable save
// folder.
fs::Error folder_problem(std::string_view cp932_folder);

// A CP932 name as the user is shown it in a message: UTF-8, with every
// byte that is no character and every control character as \xNN.
std::string shown_name(std::string_view cp932);

// LOGDIR + separator + forum (trailing blanks removed).
std::string forum_folder(const SharedState& state, const std::string& forum);

// Is this the HP or the PATIO forum (ASCII letter case ignored)?
bool is_hp(const std::string& forum);
bool is_patio(const std::string& forum);
inline bool is_board(const std::string& forum) { return is_hp(forum) || is_patio(forum); }

// Does a file name begin with `prefix` (ASCII letter case ignored)?
bool begins_with(std::string_view name, std::string_view prefix);

// The path of a fixed name inside a folder, found without regard to ASCII
// letter case ("roomlist.dat" in a copied tree); the capital name when the
// folder has none.
std::string fixed_file(const std::string& folder, const std::string& name);

}  // namespace qovrim::engine
