// qovrim-cli mail export --owner ID --out FILE.mbox [--archive FILE.LZH ...] [--force]
//
// The owner's mail store, and the mail archives named, as one mbox file.
// Without a store for the owner only the archives are read.

#include <cstdio>

#include "cli.h"
#include "export/mbox.h"
#include "export/output.h"
#include "fs/fs.h"
#include "mail/mail_rules.h"
#include "mail/mail_store.h"
#include "text/cp932.h"

namespace qovrim::cli {

// Checks every argument and name first, so wrong input never opens the output. The store's mails,
// then those of the archives in the order named, go through one MboxWriter into one FileOutput.
// Any error after open returns without reaching commit, which is the last step before the report.
int mail_export(Context& ctx) {
  auto& args = ctx.args;
  const char* usage = "usage: mail export --owner ID --out FILE.mbox [--archive FILE.LZH ...] [--force]";
  bool force = take_flag(args, "--force");
  const auto owner_option = take_option(args, "--owner");
  if (!owner_option) return fail(usage, 2);
  const auto out_option = take_option(args, "--out");
  if (!out_option) return fail(usage, 2);
  const std::string &owner_utf8 = *owner_option, &out_utf8 = *out_option;
  std::vector<std::string> archives;
  // Each call removes one --archive and its value, until none is found. An --archive in last place
  // without a value is not taken; it stays in args and leads to the usage message.
  while (const auto archive_option = take_option(args, "--archive")) {
    const std::string& archive = *archive_option;
    auto a = sj::from_utf8(archive);
    if (!a.ok) return fail("the file name has characters that Shift-JIS cannot hold: " + archive, 2);
    archives.push_back(a.text);
  }
  if (!args.empty()) return fail(usage, 2);
  auto owner = sj::from_utf8(owner_utf8);
  if (!owner.ok || !mail::is_safe_file_name(owner.text + mail::MIX_EXT)) return fail("mail: not an owner ID: " + owner_utf8, 2);
  auto out_name = sj::from_utf8(out_utf8);
  if (!out_name.ok) return fail("the file name has characters that Shift-JIS cannot hold: " + out_utf8, 2);
  if (fs::exists(out_name.text) && !force) return fail("the file exists (use --force to replace it): " + out_utf8);
  // A missing store is an error only when no archive is named either.
  bool has_store = fs::is_file(mail::index_path(ctx.logdir, owner.text));
  if (!has_store && archives.empty())
    return fail("mail: no mail store for " + owner_utf8 + " in " + sj::to_utf8_lossy(mail::mail_folder(ctx.logdir)));

  exporter::FileOutput out;
  if (fs::Error e = out.open(out_name.text)) return fail(e.message);
  exporter::MboxWriter writer(out);
  exporter::MboxOptions options;
  if (has_store)
    if (fs::Error e = exporter::add_mail_store(ctx.logdir, owner.text, writer, options)) return fail(e.message);
  for (const auto& a : archives)
    if (fs::Error e = exporter::add_mail_archive(a, owner.text, writer, options)) return fail(e.message);
  if (fs::Error e = out.commit()) return fail(e.message);
  std::printf("%s: %s\n", out_utf8.c_str(), exporter::describe_mbox(writer.report()).c_str());
  for (const auto& p : writer.report().problems) std::fprintf(stderr, "qovrim-cli: %s\n", p.c_str());
  // Problems do not hold back the file: it is committed by now, and status 1 tells a script that
  // the report listed some.
  return writer.report().problems.empty() ? 0 : 1;
}

}  // namespace qovrim::cli
