// A system without a Japanese font: the start-up says so once, on stderr
// and in a message naming the Debian packages, instead of showing boxes.
// The fonts are hidden by an empty font configuration, set before Qt reads
// it.
#include <QApplication>
#include <QTest>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "app/ui/start_up.h"
#include "shell/dialogs.h"
#include "support/testing.h"

using namespace qovrim;

class NoJapaneseFontTest : public QObject {
  Q_OBJECT

 public:
  explicit NoJapaneseFontTest(std::string err_path) : err_path_(std::move(err_path)) {}

 private slots:
  void the_user_is_told_once() {
    const std::string problem = ui::japanese_font_problem();
    QVERIFY(problem.find("fonts-vlgothic") != std::string::npos);
    QVERIFY(problem.find("fonts-ipafont-gothic") != std::string::npos);

    ScriptedDialogs dialogs;
    // stderr into a file while the warning is given.
    std::fflush(stderr);
    const int saved = ::dup(2);
    FILE* f = std::fopen(err_path_.c_str(), "w");
    ::dup2(::fileno(f), 2);
    const bool first = ui::warn_about_japanese_fonts(dialogs);
    const bool second = ui::warn_about_japanese_fonts(dialogs);
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    std::fclose(f);

    QVERIFY(first);
    QVERIFY(!second);
    QCOMPARE(dialogs.asked().size(), std::size_t{1});
    QCOMPARE(dialogs.asked()[0].text, problem);
    QCOMPARE(dialogs.asked()[0].icon, Icon::Exclamation);
    QCOMPARE(test::slurp(err_path_), "qovrim: " + problem + "\n");
  }

 private:
  std::string err_path_;
};

int main(int argc, char** argv) {
  test::TempDir dir;
  // A configuration that names no font folder at all.
  const std::string conf = dir.write("fonts.conf", "<?xml version=\"1.0\"?>\n<fontconfig></fontconfig>\n");
  setenv("FONTCONFIG_FILE", conf.c_str(), 1);
  setenv("XDG_CACHE_HOME", dir.file("cache").c_str(), 1);
  QApplication app(argc, argv);
  NoJapaneseFontTest t(dir.file("stderr.txt"));
  return QTest::qExec(&t, argc, argv);
}

#include "no_japanese_font_test.moc"
