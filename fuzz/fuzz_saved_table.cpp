// Any bytes as the saved forum table QOVRIM.DT1 of a log folder with two
// forums: the table loaded, a survey matching it to the forum folders, every
// page shown, and the table written out again and loaded back page for
// page.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/saved_table.h"
#include "engine/survey.h"
#include "fuzz_support.h"

namespace {

using namespace qovrim;

const std::string& log_folder() {
  static const std::string folder = [] {
    const std::string& f = fuzz::work_folder();
    for (const char* forum : {"FCOOK", "FTRAVEL"}) {
      const std::string dir = fs::join(f, forum);
      if (fs::make_folder(dir)) std::abort();
      fuzz::put_file(fs::join(dir, "ROOM01.TXT"), "1/1 x\r\n");
      fuzz::put_file(fs::join(dir, "OR000123.TXT"), "log\r\n");
    }
    return f;
  }();
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& folder = log_folder();
  // The states are kept between executions (a fresh one costs more than the
  // rest): the load and the survey set every field they use.
  static SharedState state;
  state.LOGDIR = folder;
  fuzz::put_file(state.table_path(), std::string_view(reinterpret_cast<const char*>(data), size));
  (void)engine::LOAD_SAVED(state);
  fuzz::QuietServices quiet;
  const auto outcome = engine::SURVEY(state, quiet.services);
  if (engine::survey_is_fatal(outcome.result)) return 0;
  for (int k = 1; k <= state.PAGECOUNT; ++k) (void)engine::SHOW_PAGE(state, quiet.services, k);
  if (engine::SAVE_TABLE(state)) std::abort();
  static SharedState again;
  again.LOGDIR = folder;
  if (!engine::LOAD_SAVED(again) || again.PAGECOUNT != state.PAGECOUNT) std::abort();
  for (int k = 1; k <= state.PAGECOUNT; ++k)
    if (engine::page_line(again.SAVEDPAGES[static_cast<std::size_t>(k)]) !=
        engine::page_line(state.PAGES[static_cast<std::size_t>(k)]))
      std::abort();
  return 0;
}
