// Any bytes as a mail store: the index (ID.MIX) and the text file (ID.TXT)
// from one input (see split_input), read as the mail window reads them,
// the list rearranged as the input's last bytes say, and the log the
// conversion writes built from it.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "mail/convert.h"
#include "mail/mail_store.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qovrim;
  const auto [mix, txt] = fuzz::split_input(data, size);
  const std::string mix_path = fuzz::memory_file(0, mix);
  const std::string txt_path = fuzz::memory_file(1, txt);
  (void)mail::read_mail_store(mix_path, txt_path);
  if (mix.size() >= mail::MIXHEADER_SIZE + mail::MIXRECORD_SIZE) {
    const mail::MIXRECORD r = mail::decode_record(reinterpret_cast<const unsigned char*>(mix.data()) + 14);
    (void)mail::read_mail_text(txt_path, r.TEXTPOS, r.TEXTLEN);
  }

  fuzz::QuietServices quiet;
  quiet.dialogs.reply(std::string("NIF00001")).reply(std::string("96/06/15"));
  mail::MailLog log;
  if (log.LOAD_MAILS(mix_path, txt_path, quiet.services)) return 0;
  int selected = log.row_count() > 0 ? 0 : -1;
  for (std::size_t i = 0; i < 24 && i < txt.size() && log.row_count() > 0; ++i) {
    const unsigned char b = static_cast<unsigned char>(txt[txt.size() - 1 - i]);
    if (selected < 0 || selected >= log.row_count()) selected = b % log.row_count();
    switch (b % 6) {
      case 0: selected = log.NEXT(selected); break;
      case 1: selected = log.SITA(selected); break;
      case 2: selected = log.UE(selected); break;
      case 3: selected = log.MIGI(selected); break;
      case 4: selected = log.HIDARI(selected); break;
      default: selected = log.DELETE(selected); break;
    }
  }
  for (int row = 0; row < log.row_count(); ++row) (void)log.row_text(log.entry_of(row));
  log.SET_PARENTS();
  if (const auto texts = log.read_texts()) (void)log.log_bytes(1, 12, *texts);
  return 0;
}
