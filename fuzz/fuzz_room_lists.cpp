// Any bytes as a forum's room lists ROOMLIST.DAT and OLDRLIST.DAT (one input
// cut in two, see split_input): the page showing them after a survey, and
// the closed room 123 dropped from the closed-room list. When that succeeds,
// no line for room 123 is left.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/organize.h"
#include "engine/survey.h"
#include "engine/history.h"
#include "fuzz_support.h"
#include "text/cp932.h"

namespace {

using namespace qovrim;

const std::string& forum_folder() {
  static const std::string folder = [] {
    const std::string dir = fs::join(fuzz::work_folder(), "FCOOK");
    if (fs::make_folder(dir)) std::abort();
    fuzz::put_file(fs::join(dir, "OR000123.TXT"), "log\r\n");
    return dir;
  }();
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto [rooms, closed] = fuzz::split_input(data, size);
  const std::string& forum = forum_folder();
  const std::string list = fs::join(forum, "OLDRLIST.DAT");
  fuzz::put_file(fs::join(forum, "ROOMLIST.DAT"), rooms);
  if (size > 0 && (data[0] & 1))
    fs::ignore_error(fs::remove(list));  // no list is one of the inputs; none there already is the same
  else
    fuzz::put_file(list, closed);
  static SharedState state;  // kept between executions: the survey sets what it uses
  state.LOGDIR = fuzz::work_folder();
  fuzz::QuietServices quiet;
  (void)engine::SURVEY(state, quiet.services);
  if (!engine::DROP_OLDROOM(state, quiet.services, "FCOOK", "OR000123.TXT")) return 0;
  auto after = fs::read_all(list);
  if (!after) return 0;
  for (const auto& line : engine::split_lines(*after)) {
    const std::string t = sj::ltrim(line);
    if (sj::leading_value(t.substr(0, t.find(' '))) == 123) std::abort();
  }
  return 0;
}
