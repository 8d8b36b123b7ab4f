// settings::save and settings::load on disk: round trips, the damaged-file
// path with the backup, write failures, and a save killed at random points.
#include <fcntl.h>
#include <gtest/gtest.h>

#include "support/files.h"
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "dsp/presets.h"
#include "platform/logger.h"
#include "platform/paths.h"
#include "settings/savecrypt.h"
#include "settings/settings.h"
#include "settings/settings_text.h"

namespace fs = std::filesystem;

namespace {

class SettingsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = tmp_.path();
    ASSERT_FALSE(dir_.empty());
    paths::set_config_dir_for_selftest(dir_);
    p_ = dir_ + "/settings.dat";
  }
  void TearDown() override { paths::set_config_dir_for_selftest(""); }
  // Settings are compared through their serialized text, which covers all written fields in one
  // comparison.
  static std::string text(const Settings& s) { return settings::text::serialize(s); }
  static std::string read(const std::string& path) { return testsupport::read_file(path); }
  static void write(const std::string& path, const std::string& bytes) { testsupport::write_file(path, bytes); }
  static bool logged(const std::string& needle) {
    for (const std::string& l : logger::tail(500))
      if (l.find(needle) != std::string::npos) return true;
    return false;
  }
  // win_x serves as the record's number; the knob value shows that the parameters came along with
  // it.
  static Settings marked(int win_x) {
    Settings s;
    s.win_x = win_x;
    s.params.knob[6] = 0.25f;
    return s;
  }
  testsupport::TempDir tmp_{"bw-settings-test"};
  std::string dir_, p_;
};

TEST_F(SettingsFile, RoundTripOf100PresetsInManyScripts) {
  const char* const kNames[] = {"Größe ÄÖÜ ß", "日本語の設定", "中文预设", "한국어 설정", "العربية",
                                "עברית", "हिन्दी सेटिंग", "বাংলা", "ไทย", "Ελληνικά"};
  Settings s;
  for (int i = 0; i < 100; ++i) {
    UserPreset u;
    // The ten names repeat, so the index keeps them apart (entries 1 and 11 share a script).
    // Loading drops presets with a duplicate name, and the count of 100 would not hold.
    u.name = std::string(kNames[i % 10]) + " " + std::to_string(i);
    u.params = fx::presets()[static_cast<size_t>(i) % fx::presets().size()].params;
    // Presets repeat as well; the changed knob moves with i, so a preset loaded into the wrong
    // place shows.
    u.params.knob[i % 16] = 0.123f;
    s.user.push_back(u);
  }
  s.preset = "u:" + s.user[42].name;
  // All four flags are the opposite of their defaults, so a flag lost on the way cannot pass
  // unnoticed.
  s.active = false, s.compact = true, s.gang = false, s.collapsed = true;
  s.output = "alsa_output.usb-Focusrite.analog-stereo";
  s.last_default = "alsa_output.pci-0000_00_1f.3.analog-stereo";
  s.language = "pt_BR", s.theme = "light";
  s.win_x = 10, s.win_y = -20, s.win_w = 1280, s.win_h = 720;
  s.mini_x = 5, s.mini_y = 6, s.mini_w = 400, s.mini_h = 120, s.win_state = 2;
  ASSERT_TRUE(settings::save(s));
  EXPECT_FALSE(fs::exists(p_ + ".tmp"));
  EXPECT_EQ(fs::status(p_).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_TRUE(savecrypt::looks_sealed(read(p_)));
  EXPECT_EQ(read(p_).find("preset"), std::string::npos);  // never in the clear

  const Settings back = settings::load();
  EXPECT_EQ(text(back), text(s));
  ASSERT_EQ(back.user.size(), 100u);
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(back.user[i].name, s.user[i].name);
    EXPECT_NEAR(back.user[i].params.knob[i % 16], 0.123f, 0.00001f);
  }
  EXPECT_EQ(text(settings::load()), text(s));  // loading changes nothing on disk
}

TEST_F(SettingsFile, SavingRotatesTheBackup) {
  ASSERT_TRUE(settings::save(marked(1)));
  EXPECT_FALSE(fs::exists(p_ + ".bak"));
  ASSERT_TRUE(settings::save(marked(2)));
  ASSERT_TRUE(settings::save(marked(3)));
  Settings b;
  ASSERT_EQ(settings::text::read_sealed(p_ + ".bak", &b), settings::text::Sealed::Loaded);
  EXPECT_EQ(b.win_x, 2);
  EXPECT_EQ(settings::load().win_x, 3);
}

TEST_F(SettingsFile, MissingAndEmptyFilesGiveDefaultsQuietly) {
  EXPECT_EQ(text(settings::load()), text(Settings()));
  // An empty file counts as no settings, not as damage: it stays where it is and nothing is
  // logged.
  write(p_, "");
  EXPECT_EQ(text(settings::load()), text(Settings()));
  EXPECT_TRUE(fs::exists(p_));
  EXPECT_FALSE(fs::exists(p_ + ".manipuliert"));
  EXPECT_TRUE(logger::tail(10).empty());
}

TEST_F(SettingsFile, CrashWhileSavingLoadsTheBackup) {
  ASSERT_TRUE(settings::save(marked(7)));
  ASSERT_TRUE(settings::save(marked(8)));  // 7 is now the backup
  const std::string good = read(p_);
  write(p_ + ".tmp", "halb geschrieb");
  write(p_, good.substr(0, good.size() / 2));
  const Settings s = settings::load();
  EXPECT_EQ(s.win_x, 7);
  EXPECT_FLOAT_EQ(s.params.knob[6], 0.25f);
  EXPECT_EQ(read(p_ + ".manipuliert"), good.substr(0, good.size() / 2));
  EXPECT_FALSE(fs::exists(p_));
  EXPECT_TRUE(logged("WARN  Einstellungen beschaedigt — beiseitegelegt als " + p_ + ".manipuliert"));
  EXPECT_TRUE(logged("WARN  Einstellungen aus der Sicherung geladen"));

  // The next save finds no settings.dat, so the good backup is not rotated.
  ASSERT_TRUE(settings::save(marked(9)));
  Settings b;
  ASSERT_EQ(settings::text::read_sealed(p_ + ".bak", &b), settings::text::Sealed::Loaded);
  EXPECT_EQ(b.win_x, 7);
  EXPECT_EQ(settings::load().win_x, 9);
}

TEST_F(SettingsFile, EveryKindOfDamageIsCaught) {
  ASSERT_TRUE(settings::save(marked(1)));
  ASSERT_TRUE(settings::save(marked(2)));
  const std::string good = read(p_);
  std::vector<std::string> damaged;
  // Steps of 7 with bit i % 8 reach all eight bit positions in turn: 0, 7, 6, 5 and so on.
  for (size_t i = 0; i < good.size(); i += 7) {
    std::string d = good;
    d[i] = static_cast<char>(d[i] ^ (1 << (i % 8)));
    damaged.push_back(d);
  }
  // The cuts lie around the container's borders: the magic alone is 4 bytes, 44 is one short of
  // the header and 45 is the header without ciphertext.
  for (size_t n : {size_t(1), size_t(4), size_t(44), size_t(45), good.size() - 1})
    damaged.push_back(good.substr(0, n));
  std::mt19937 rng(5);
  for (int i = 0; i < 10; ++i) {
    // At least one byte, because an empty file would not count as damaged. The fixed seed repeats
    // the same inputs in each run.
    std::string d(1 + rng() % 3000, '\0');
    for (char& c : d) c = static_cast<char>(rng());
    damaged.push_back(d);
  }
  damaged.push_back(text(marked(3)));  // a plain-text settings file
  damaged.push_back(good + "x");
  damaged.push_back(std::string(2 * 1048576, 'Q'));
  const std::string backup = read(p_ + ".bak");
  for (const std::string& d : damaged) {
    write(p_, d);
    // The backup is put back each round, so a case does not depend on what the load before it did.
    // It holds record 1, the value expected below.
    write(p_ + ".bak", backup);
    const Settings s = settings::load();
    ASSERT_EQ(s.win_x, 1) << "damage of size " << d.size();
    // The damaged file is kept byte for byte and takes the place of the one set aside in the round
    // before.
    ASSERT_EQ(read(p_ + ".manipuliert"), d);
  }
  // Without a backup a damaged file gives the defaults.
  fs::remove(p_ + ".bak");
  write(p_, good.substr(0, 60));
  EXPECT_EQ(text(settings::load()), text(Settings()));
}

TEST_F(SettingsFile, SpecialFilesDoNotHangTheLoad) {
  // Opening a FIFO for reading normally blocks until a writer comes, and none does here, so a
  // plain open in load would hang the test.
  ASSERT_EQ(mkfifo(p_.c_str(), 0600), 0);
  EXPECT_EQ(text(settings::load()), text(Settings()));
  EXPECT_TRUE(fs::exists(p_ + ".manipuliert"));
  fs::remove(p_ + ".manipuliert");
  // On Linux a directory can be opened for reading, but read then fails; this too must end in the
  // defaults.
  fs::create_directory(p_);
  EXPECT_EQ(text(settings::load()), text(Settings()));
}

TEST_F(SettingsFile, WriteFailuresKeepThePreviousFile) {
  ASSERT_TRUE(settings::save(marked(4)));
  const std::string before = read(p_);
  // A stale temporary file is removed before the write, an empty directory
  // too; one that holds something cannot be, even by root.
  fs::create_directories(p_ + ".tmp/keep");
  EXPECT_FALSE(settings::save(marked(5)));
  EXPECT_TRUE(logged("FEHLER Einstellungen nicht schreibbar: " + p_ + ".tmp"));
  EXPECT_EQ(read(p_), before);
  EXPECT_FALSE(fs::exists(p_ + ".bak"));
  fs::remove_all(p_ + ".tmp");

  // settings.dat a directory that cannot move to a non-empty backup
  // directory: the final rename fails and the new file stays as .tmp.
  fs::remove(p_);
  fs::create_directories(p_ + "/x");
  fs::create_directories(p_ + ".bak/y");
  EXPECT_FALSE(settings::save(marked(6)));
  EXPECT_TRUE(logged("FEHLER Einstellungen nicht ersetzbar"));
  Settings t;
  EXPECT_EQ(settings::text::read_sealed(p_ + ".tmp", &t), settings::text::Sealed::Loaded);
  EXPECT_EQ(t.win_x, 6);
}

// A file written by a newer version (a key this one does not know, a
// parameter line with more fields) is loaded as far as it goes and kept
// aside unchanged, so that neither the first save nor the backup rotation
// after it loses it; files of the known formats are not.
TEST_F(SettingsFile, FileOfANewerVersionIsKeptAsideUnchanged) {
  const std::string good = settings::text::params_line(fx::standard_params());
  const struct {
    const char* what;
    std::string extra;
    bool newer;
  } cases[] = {
      {"an unknown key", "loudness_target=-14\n", true},
      {"a user preset with a 20th field", "user=1\nuser0_name=Neu\nuser0=" + good + ",0.5\n", true},
      {"a parameter line with a 20th field", "params=" + good + ",0.5,0.25\n", true},
      {"a user preset beyond the count", "user=1\nuser0_name=A\nuser0=" + good + "\nuser1_name=B\nuser1=" + good + "\n",
       true},
      {"the older 18 fields", "params=" + good.substr(0, good.rfind(',')) + "\n", false},
      {"a damaged 20-field line", "params=" + good.substr(0, good.find(',')) + ",x" + good.substr(good.find(',')) + "\n",
       false},
      {"an excluded program beyond the count", "excluded=1\nexcluded0=a\nexcluded1=b\n", true},
      {"excluded programs", "excluded=2\nexcluded0=a\nexcluded1=b\n", false},
      {"a device preset beyond the count", "device_presets=1\ndevice_preset0=b:lpreset_max\ndevice_preset0_device=a\n"
       "device_preset1_device=b\n", true},
      {"device presets", "device_presets=1\ndevice_preset0=b:lpreset_max\ndevice_preset0_device=a\n"
       "device_preset0_port=p\ndevice_preset0_output=0.5\n", false},
      {"this version's own", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(p_ + ".newer");
    fs::remove(p_ + ".bak");
    Settings s;
    s.win_x = 77;
    const std::string sealed = savecrypt::encrypt(text(s) + c.extra);
    write(p_, sealed);
    std::string copy;
    const Settings back = settings::load(&copy);
    EXPECT_EQ(back.win_x, 77);  // what this version knows is read as always
    if (!c.newer) {
      EXPECT_EQ(copy, "");
      EXPECT_FALSE(fs::exists(p_ + ".newer"));
      continue;
    }
    EXPECT_EQ(copy, p_ + ".newer");
    EXPECT_TRUE(logged("WARN  Einstellungen einer neueren Fassung — unveraendert beiseitegelegt als " + p_ + ".newer"));
    // Two saves (the start's and the quit's) replace the file and the backup;
    // the copy stays byte for byte, and the next load finds nothing newer.
    ASSERT_TRUE(settings::save(back));
    ASSERT_TRUE(settings::save(back));
    EXPECT_EQ(read(p_ + ".newer"), sealed);
    EXPECT_FALSE(fs::exists(p_ + ".newer.tmp"));
    copy.clear();
    settings::load(&copy);
    EXPECT_EQ(copy, "");
    EXPECT_EQ(read(p_ + ".newer"), sealed);
  }
}

TEST_F(SettingsFile, NoValueCanStartALineOfItsOwn) {
  Settings s;
  s.output = "evil\ngang=0\nwin_x=5";
  s.language = "de\ntheme=light";
  UserPreset u;
  u.name = "Name\nuser=0";
  s.user.push_back(u);
  ASSERT_TRUE(settings::save(s));
  const Settings back = settings::load();
  EXPECT_TRUE(back.gang);
  EXPECT_EQ(back.win_x, -1);
  EXPECT_EQ(back.theme, "dark");
  // A string with a control byte comes back empty as a whole, while the preset name below only
  // loses the newline.
  EXPECT_EQ(back.output, "");
  ASSERT_EQ(back.user.size(), 1u);
  EXPECT_EQ(back.user[0].name, "Nameuser=0");
}

// A child saves numbered records without pause and reports each completed
// save through a pipe; it is killed with SIGKILL after a random delay. The
// next load must give the last reported record or the one after it: never
// the defaults, never an older one.
TEST_F(SettingsFile, KilledWhileSavingLoadsTheNewOrThePrevious) {
  // Gives the first round a record to fall back on if the child dies before its first save is
  // done.
  ASSERT_TRUE(settings::save(marked(0)));
  std::mt19937 rng(20261218);
  int generation = 0;
  int fell_back = 0;
  for (int run = 0; run < 300; ++run) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(fds[0]);
      for (int g = generation + 1;; ++g) {
        Settings s = marked(g);
        // The number of presets follows from the record number, 3 for g = 83, so file sizes vary
        // and the parent can check that number and list belong together.
        for (int i = 0; i < g % 40; ++i) s.user.push_back({"p" + std::to_string(i), s.params});
        if (!settings::save(s)) _exit(3);
        // Reported only after save has returned, so a kill in between leaves a record one newer
        // than the last report. The :: is needed because the fixture's own write hides the system
        // call.
        if (::write(fds[1], &g, sizeof g) != sizeof g) _exit(4);
      }
    }
    // Without this the parent would hold a write end itself, and the read loop below would never
    // see the end of the pipe.
    close(fds[1]);
    usleep(static_cast<useconds_t>(rng() % 3000));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    // A child that gave up with code 3 or 4 has exited instead of being killed, and is caught
    // here.
    ASSERT_TRUE(WIFSIGNALED(status)) << "saving failed in the child";
    int last = generation, g;
    while (::read(fds[0], &g, sizeof g) == sizeof g) last = g;
    close(fds[0]);

    // Looked at before the load: settings.dat is missing when the kill fell between the two
    // renames, and load then has to use the backup.
    const bool had_file = fs::exists(p_);
    const Settings s = settings::load();
    ASSERT_TRUE(s.win_x == last || s.win_x == last + 1)
        << "run " << run << ": loaded " << s.win_x << ", last completed save " << last;
    ASSERT_EQ(s.user.size(), static_cast<size_t>(s.win_x % 40));
    // A half-written file may exist only as .tmp, so settings.dat is never found damaged.
    ASSERT_FALSE(fs::exists(p_ + ".manipuliert"));
    fell_back += !had_file;
    // Continues from the loaded record, not the last reported one, so the next child's numbers
    // follow what is on disk.
    generation = s.win_x;
  }
  // Recorded and not asserted, because it depends on timing how often the gap is hit.
  RecordProperty("backup_loads", fell_back);
}

}  // namespace
