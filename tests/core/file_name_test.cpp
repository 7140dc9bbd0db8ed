// The forming of full names: one table of given names (with the current
// directory of drive C) and the full name or run error each gives; the
// 129-character limit counted character by character; reserved device names;
// the component rule on its own; and the platform calls the forming makes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/file_name.h"
#include "tests/core/fake_platform.h"

namespace korvalt::testing {
namespace {

// Feeds tables of names to FormFullName and single components to TakeComponentCharacter, and
// compares what comes back with the row. Rows run on a new FakePlatform or a new ComponentState,
// so nothing carries over from one to the next. The fake serves in two ways: its drives and
// directories decide what a name becomes, and its list of calls proves which questions the forming
// put to the platform and in which order. The last tests make those questions fail and check the
// run error that results.
struct Want {
  bool ok = true;
  std::string full;    // the full name formed
  MessageKey error{};  // the run error
};

// The error stays at its default here and is not compared, since the test reads it just for names
// that must be refused.
Want Formed(std::string full) { return {true, std::move(full), {}}; }
Want Refused(MessageKey error) { return {false, {}, error}; }

struct NameCase {
  const char* what;
  // Without a drive letter and without a closing or leading backslash as a rule; one row adds a
  // closing backslash to show that no second one is inserted.
  std::string directory; // drive C's current directory; empty for the root
  // A std::string and not a plain pointer, so that a row can carry a zero byte: that row gives the
  // length 3 itself, as the text would otherwise end after its first letter.
  std::string name;
  Want want;
};

// A rest beginning at the root that brings the full name to 3 + 9 * count
// characters: count components of eight letters, each closed by a backslash.
std::string Components(int count) {
  // With count 13 this makes 1 + 13 * 9 = 118 characters, and the "C:" put in front brings them to
  // 120.
  std::string rest = "\\";
  for (int i = 0; i < count; ++i) rest += "ABCDEFGH\\";
  return rest;
}

// A current directory of `length` characters, components of eight letters
// between backslashes, never ending in a backslash.
std::string DirectoryOf(std::size_t length) {
  std::string directory;
  // Backslashes fall on positions 8, 17, 26 and so on, counted from 0, each after eight letters.
  for (std::size_t i = 0; i < length; ++i) directory += (i % 9 == 8) ? '\\' : 'D';
  // Replaces a backslash that would land on the last place: for length 126, position 125 is such a
  // place, so the last component there has nine letters. The test for empty is needed because
  // back() on an empty string is undefined.
  if (!directory.empty()) directory.back() = 'E';
  return directory;
}

// These strings are built at start-up in the order they are defined, and kNameCases is made from
// them. Moving the table above them would read strings that do not exist yet.
const std::string k120 = Components(13);                      // the full name holds 120 characters after it
// One short of k120, which leaves room for nine letters and the dot inserted among them: 119 + 10
// = 129. The same nine letters after k120 would come to 130 and are refused.
const std::string k119 = Components(12) + "ABCDEFG\\";        // 119
const std::string kFull120 = "C:" + k120;

// The limit applies to the characters taken, not to the name that results. After 120 characters,
// "12345.7890" takes ten more and is refused at 130, although its last character would be dropped;
// "1234.7890" takes nine, passes at 129 and leaves a name of 128. An inserted directory counts in
// the same way: "C:\" and 124 characters make 127, the backslash 128 and "X" 129, so "XY" is too
// long. Room freed by ".." can be used again, but a separator counts before its "." is removed.
const std::vector<NameCase> kNameCases = {
    // Name parts, extensions and the inserted dot.
    {"plain name at the root", "", "NEWS.BAT", Formed("C:\\NEWS.BAT")},
    {"lower case is upper-cased", "", "news.bat", Formed("C:\\NEWS.BAT")},
    {"extension cut to three", "", "NEWS.BATCH", Formed("C:\\NEWS.BAT")},
    {"trailing blanks fall beyond the extension", "", "NEWS.BAT    ", Formed("C:\\NEWS.BAT")},
    {"ninth character gets a dot", "", "ABCDEFGHIJ", Formed("C:\\ABCDEFGH.IJ")},
    {"inserted dot then a full extension", "", "ABCDEFGHIJKL", Formed("C:\\ABCDEFGH.IJK")},
    {"inserted dot, extension cut", "", "ABCDEFGHIJKLMNOP", Formed("C:\\ABCDEFGH.IJK")},
    {"eight characters and an extension", "", "ABCDEFGH.TXT", Formed("C:\\ABCDEFGH.TXT")},
    {"dot after an inserted dot", "", "ABCDEFGHIJ.TXT", Refused(errors::BadFileName)},
    {"second dot", "", "NEWS.BAT.OLD", Refused(errors::BadFileName)},
    {"second dot after dropped characters", "", "NEWS.BATCH.X", Refused(errors::BadFileName)},
    {"trailing dot stays", "", "NEWS.", Formed("C:\\NEWS.")},
    {"blank inside a name", "", "A B", Formed("C:\\A B")},
    {"bytes above 127 pass unchanged", "", "N\xE4WS", Formed("C:\\N\xE4WS")},
    {"delete byte passes", "", "A\x7F", Formed("C:\\A\x7F")},

    // Refused characters.
    {"semicolon", "", "NE;WS", Refused(errors::BadFileName)},
    {"comma", "", "NE,WS", Refused(errors::BadFileName)},
    {"colon after the drive", "", "C:NE:WS", Refused(errors::BadFileName)},
    {"double quote", "", "A\"B", Refused(errors::BadFileName)},
    {"plus", "", "A+B", Refused(errors::BadFileName)},
    {"less-than", "", "A<B", Refused(errors::BadFileName)},
    {"equals", "", "A=B", Refused(errors::BadFileName)},
    {"greater-than", "", "A>B", Refused(errors::BadFileName)},
    {"left bracket", "", "A[B", Refused(errors::BadFileName)},
    {"right bracket", "", "A]B", Refused(errors::BadFileName)},
    {"vertical bar", "", "A|B", Refused(errors::BadFileName)},
    {"tab", "", "A\tB", Refused(errors::BadFileName)},
    {"byte 31", "", "A\x1F", Refused(errors::BadFileName)},
    {"zero byte", "", std::string("A\0B", 3), Refused(errors::BadFileName)},
    {"refused character in the extension", "", "NEWS.B;T", Refused(errors::BadFileName)},
    {"refused character among dropped ones", "", "NEWS.BATC;", Refused(errors::BadFileName)},

    // Wildcards.
    {"asterisk in the last component", "", "NEWS*.BAT", Refused(errors::BadFileName)},
    {"question mark in the last component", "", "NEWS.BA?", Refused(errors::BadFileName)},
    {"asterisk first in the last component", "", "*.BAT", Refused(errors::BadFileName)},
    {"question mark first in the last component", "", "?EWS.BAT", Refused(errors::BadFileName)},
    {"wildcard first in the last component behind a folder", "", "\\NEWS\\?EWS.BAT", Refused(errors::BadFileName)},
    {"wildcard in an earlier component passes", "", "\\A*\\NEWS.BAT", Formed("C:\\A*\\NEWS.BAT")},
    {"wildcard left last by ..", "", "\\A?\\B\\..", Refused(errors::BadFileName)},
    {"wildcard component removed by ..", "", "\\A*\\..\\NEWS.BAT", Formed("C:\\NEWS.BAT")},
    {"last component of a wildcard left by .", "", "\\A*\\.", Refused(errors::BadFileName)},
    {"wildcard among dropped extension characters", "", "NEWS.BAT*", Refused(errors::BadFileName)},
    {"question mark among dropped extension characters", "", "NEWS.BATC?", Refused(errors::BadFileName)},
    {"dropped wildcard in an earlier component passes", "", "\\A.BCD*\\NEWS.BAT", Formed("C:\\A.BCD\\NEWS.BAT")},

    // ".", ".." and "...".
    {". at the end, in a directory", "NEWS", ".", Formed("C:\\NEWS")},
    {". at the end, at the root", "", ".", Formed("C:\\")},
    {". inside the rest", "", "\\NEWS\\.\\X.BAT", Formed("C:\\NEWS\\X.BAT")},
    {"several . in a row", "", "\\.\\.\\X", Formed("C:\\X")},
    {".. removes the component before it", "", "\\NEWS\\..\\X.BAT", Formed("C:\\X.BAT")},
    {".. reaches into the current directory", "NEWS\\DAILY", "..\\X.BAT", Formed("C:\\NEWS\\X.BAT")},
    {".. at the end", "NEWS\\DAILY", "..", Formed("C:\\NEWS")},
    {".. at the end back to the root", "NEWS", "..", Formed("C:\\")},
    {".. twice to the root", "NEWS\\DAILY", "..\\..\\X", Formed("C:\\X")},
    {".. above the current directory", "NEWS", "..\\..\\X", Refused(errors::BadFileName)},
    {".. at the root", "", "..", Refused(errors::BadFileName)},
    {".. right after the root separator", "NEWS", "\\..\\X", Refused(errors::BadFileName)},
    {".. above the root after a removal", "", "\\NEWS\\..\\..", Refused(errors::BadFileName)},
    {"...", "", "...", Refused(errors::BadFileName)},
    {"... after a directory", "", "\\NEWS\\...\\X", Refused(errors::BadFileName)},
    {"character after a leading dot", "", ".BAT", Refused(errors::BadFileName)},
    {"character after a leading ..", "", "..X", Refused(errors::BadFileName)},
    {"slash separators stay as written", "", "/NEWS/./X.BAT", Formed("C:/NEWS/X.BAT")},
    {".. across slash separators", "", "/NEWS/../X.BAT", Formed("C:/X.BAT")},

    // Drives and the current directory.
    {"current directory inserted", "NEWS", "X.BAT", Formed("C:\\NEWS\\X.BAT")},
    {"deeper current directory", "NEWS\\DAILY", "X.BAT", Formed("C:\\NEWS\\DAILY\\X.BAT")},
    {"directory ending in a backslash gets no second one", "NEWS\\", "X.BAT", Formed("C:\\NEWS\\X.BAT")},
    {"root directory gives one backslash", "", "X.BAT", Formed("C:\\X.BAT")},
    {"name from the root skips the directory", "NEWS", "\\X.BAT", Formed("C:\\X.BAT")},
    {"slash from the root skips the directory", "NEWS", "/X.BAT", Formed("C:/X.BAT")},
    {"drive given, directory inserted", "NEWS", "C:X.BAT", Formed("C:\\NEWS\\X.BAT")},
    {"drive alone gives its directory", "NEWS", "C:", Formed("C:\\NEWS\\")},
    {"drive and root", "NEWS", "C:\\", Formed("C:\\")},
    {"other drive uses its own directory", "NEWS", "A:X.BAT", Formed("A:\\X.BAT")},
    {"lower-case drive letter", "", "a:x", Formed("A:\\X")},
    {"drive that does not exist", "", "B:X.BAT", Refused(errors::DeviceUnavailable)},
    {"drive number 0", "", "@:X.BAT", Refused(errors::DeviceUnavailable)},
    {"drive character beyond Z", "", "[:X", Refused(errors::DeviceUnavailable)},
    {"empty name", "", "", Refused(errors::BadFileNameOrNumber)},

    // Four characters and no colon, or a colon elsewhere: plain names.
    {"device name without its colon", "", "KYBD", Formed("C:\\KYBD")},
    {"device-like name with a fifth letter", "", "LPT1X", Formed("C:\\LPT1X")},
    {"three-letter device name with a colon", "", "CON:", Refused(errors::BadFileName)},

    // The 129-character limit.
    {"exactly 129 characters", "", k120 + "12345.789", Formed(kFull120 + "12345.789")},
    {"130th character", "", k120 + "ABCDEFGH\\X", Refused(errors::BadFileName)},
    {"129 ending in a separator", "", k120 + "ABCDEFGH\\", Formed(kFull120 + "ABCDEFGH\\")},
    {"dropped character counts at 130", "", k120 + "12345.7890", Refused(errors::BadFileName)},
    {"dropped character counts at 129", "", k120 + "1234.7890", Formed(kFull120 + "1234.789")},
    {"inserted dot counts", "", k120 + "123456789", Refused(errors::BadFileName)},
    {"inserted dot fits at 129", "", k119 + "123456789", Formed("C:" + k119 + "12345678.9")},
    {"removal of .. frees room", "", k120 + "..\\..\\ABCDEFGH\\ABCDEFGH\\12345.789",
     Formed(kFull120 + "12345.789")},
    {"separator counts before its . is removed", "", k120 + "1234567\\.\\X", Refused(errors::BadFileName)},
    {"separator at 129 ends a . component", "", k120 + "123456\\.\\X", Formed(kFull120 + "123456\\X")},
    {". at 129 removed at the end", "", k120 + "1234567\\.", Formed(kFull120 + "1234567")},
    {"directory counts: 129", DirectoryOf(124), "X", Formed("C:\\" + DirectoryOf(124) + "\\X")},
    {"directory counts: 130", DirectoryOf(124), "XY", Refused(errors::BadFileName)},
    {"closing backslash passes the limit", DirectoryOf(126), "X", Refused(errors::BadFileName)},
    {"directory alone passes the limit", DirectoryOf(127), "X", Refused(errors::BadFileName)},
    {"directory the platform cannot report", DirectoryOf(300), "X", Refused(errors::DeviceUnavailable)},
    {"long directory skipped from the root", DirectoryOf(127), "\\X", Formed("C:\\X")},
};

// Names without a drive letter go to drive C, because the fake's current drive is left at 2,
// counted from 0 = A.
TEST(FormFullName, FormsEachNameOrRefusesIt) {
  for (const NameCase& c : kNameCases) {
    SCOPED_TRACE(c.what);
    FakePlatform fake;
    // A and C exist and B does not, which the row with "B:X.BAT" relies on. A gets no directory of
    // its own, so a name on it is formed from the root even when C's directory is set.
    fake.drives = {1, 3};
    fake.currentDirectories[3] = c.directory;
    FullName full;
    const StepStatus status = FormFullName(fake, c.name, full);
    if (c.want.ok) {
      // A failing ASSERT leaves the whole test, so the rows after it do not run; a failing EXPECT
      // lets them go on. The ASSERT belongs here because the name means nothing when the forming
      // was refused.
      ASSERT_TRUE(status.ok()) << "error " << int(status.error.code);
      EXPECT_EQ(full.View(), c.want.full);
      EXPECT_LE(full.length, kFullNameLimit);
      // Guards names such as "KYBD" and "LPT1X", which resemble a device name but must be formed
      // as files.
      EXPECT_EQ(full.device, ReservedDevice::None);
    } else {
      // The message shows the name that was formed by mistake, and c.what in the trace tells which
      // row it was.
      ASSERT_FALSE(status.ok()) << "formed " << full.View();
      EXPECT_EQ(status.error, c.want.error);
    }
  }
}

// --- The component rule on its own ---

struct ComponentCase {
  // Goes into the trace, so a failure names its row.
  const char* what;
  std::string component;
  std::string actions;      // one letter per character taken: K keep, I insert a dot, D drop, R refuse (the end)
  // Compared after the last character taken, as is leadingDots. It is true when a wildcard was
  // among the dropped characters; wildcards that are kept, as in "A*B?", leave it false.
  bool droppedWildcard;
  // For "..." this stays at 2, since the third dot is refused and not counted.
  std::uint8_t leadingDots;
};

// The letters let a whole component be compared as one string. A value outside the four actions
// gives '?', which no row expects, so it shows up as a failure.
char ActionLetter(ComponentAction action) {
  switch (action) {
    case ComponentAction::Keep: return 'K';
    case ComponentAction::InsertDot: return 'I';
    case ComponentAction::Drop: return 'D';
    case ComponentAction::Refuse: return 'R';
  }
  return '?';
}

// The rule that the forming and a platform's lookup of entries share, seen
// through what it says of each character; a refusal ends the component.
TEST(ComponentRule, SaysWhatBecomesOfEachCharacter) {
  const std::vector<ComponentCase> cases = {
      {"short name and extension", "NEWS.BAT", "KKKKKKKK", false, 0},
      {"ninth character gets a dot, extension cut", "ABCDEFGHIJKLM", "KKKKKKKKIKKDD", false, 0},
      {"dot after an inserted dot", "ABCDEFGHI.X", "KKKKKKKKIR", false, 0},
      {"eight characters then a dot", "ABCDEFGH.TXT", "KKKKKKKKKKKK", false, 0},
      {"second dot", "A.B.C", "KKKR", false, 0},
      {"second dot after dropped characters", "A.BCDE.", "KKKKKDR", false, 0},
      {"trailing dot", "NEWS.", "KKKKK", false, 0},
      {". component", ".", "K", false, 1},
      {".. component", "..", "KK", false, 2},
      {"...", "...", "KKR", false, 2},
      {"character after a leading dot", ".A", "KR", false, 1},
      {"character after ..", "..A", "KKR", false, 2},
      {"refused mark", "NE;WS", "KKR", false, 0},
      {"refused mark among dropped characters", "A.BCD|", "KKKKKR", false, 0},
      {"control byte", "A\x1F", "KR", false, 0},
      {"byte above 127 and delete pass", "\xE4\x7F", "KK", false, 0},
      {"wildcards kept in the name part", "A*B?", "KKKK", false, 0},
      {"wildcard among dropped characters", "NEWS.BAT*", "KKKKKKKKD", true, 0},
      {"dropped plain character", "NEWS.BATC", "KKKKKKKKD", false, 0},
  };
  for (const ComponentCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Must live for the whole component and no longer: the answer for a character depends on those
    // before it, such as a dot already seen.
    ComponentState state;
    std::string actions;
    for (const char ch : c.component) {
      const ComponentAction action = TakeComponentCharacter(state, ch);
      actions.push_back(ActionLetter(action));
      // Stops after the R has been added, so "NE;WS" ends as KKR and the state is compared as the
      // refusal left it.
      if (action == ComponentAction::Refuse) break;
    }
    EXPECT_EQ(actions, c.actions);
    EXPECT_EQ(state.droppedWildcard, c.droppedWildcard);
    EXPECT_EQ(state.leadingDots, c.leadingDots);
  }
}

struct DeviceCase {
  const char* name;
  ReservedDevice device;
};

// The rows cover both letter cases and text behind the colon. That text is not held to the rules
// for file names: "PIPE:anything at all;*" contains a semicolon and an asterisk, which would be
// refused in a file's last component.
const std::vector<DeviceCase> kDeviceCases = {
    {"KYBD:", ReservedDevice::Kybd},
    {"kybd:", ReservedDevice::Kybd},
    {"SCRN:", ReservedDevice::Scrn},
    {"CONS:", ReservedDevice::Cons},
    {"COM1:9600,N,8,1", ReservedDevice::Com1},
    {"Com2:", ReservedDevice::Com2},
    {"LPT1:", ReservedDevice::Lpt1},
    {"LPT2:X", ReservedDevice::Lpt2},
    {"lpt3:", ReservedDevice::Lpt3},
    {"PIPE:anything at all;*", ReservedDevice::Pipe},
};

TEST(FormFullName, ReservedDeviceNamesStopTheFormingBeforeAnyPlatformCall) {
  for (const DeviceCase& c : kDeviceCases) {
    SCOPED_TRACE(c.name);
    FakePlatform fake;
    FullName full;
    // A device name succeeds although no full name is formed. What tells it from a file is device,
    // which is None for a file, together with the length of 0.
    ASSERT_TRUE(FormFullName(fake, c.name, full).ok());
    EXPECT_EQ(full.device, c.device);
    EXPECT_EQ(full.length, 0);
    // An empty list proves that the device was recognised before the current drive or directory
    // was asked for.
    EXPECT_TRUE(fake.calls.empty());
  }
}

struct CallsCase {
  // The exact records the fake makes, arguments included; drives are numbered here from 1 = A.
  const char* name;
  std::vector<std::string> calls;
};

// The current drive is asked only without a drive letter, the free-space query
// is skipped for drive number 0, and the directory only when it is inserted.
TEST(FormFullName, AsksThePlatformOnlyWhatTheNameLeavesOpen) {
  // "X" asks for drive 3 because the current drive 2 counts from 0 = A. "B:X" would need a
  // directory as well, but the forming ends at the drive that does not exist. "@" stands one place
  // before "A" in ASCII and so gives drive number 0, and the empty name is refused before anything
  // is asked.
  const std::vector<CallsCase> cases = {
      {"X", {"CurrentDrive", "DriveExists 3", "CurrentDirectory 3"}},
      {"\\X", {"CurrentDrive", "DriveExists 3"}},
      {"C:X", {"DriveExists 3", "CurrentDirectory 3"}},
      {"A:\\X", {"DriveExists 1"}},
      {"B:X", {"DriveExists 2"}},
      {"@:X", {}},
      {"", {}},
  };
  for (const CallsCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform fake;
    // B is left out on purpose of the rows: with it present, "B:X" would go on to ask for the
    // directory.
    fake.drives = {1, 3};
    FullName full;
    (void)FormFullName(fake, c.name, full);
    // Compares the whole list, so an extra question or a changed order fails as well. The status
    // is not looked at, since some of these names are refused and the calls alone matter here.
    EXPECT_EQ(fake.calls, c.calls);
  }
}

TEST(FormFullName, CurrentDriveNumberedBeforeAIsDriveZero) {
  FakePlatform fake;
  fake.currentDrive = 255; // one place before A in the byte's arithmetic
  FullName full;
  const StepStatus status = FormFullName(fake, "X", full);
  EXPECT_EQ(status.error, errors::DeviceUnavailable);
  // In a byte 255 + 1 is 0, the same number that "@:" gives, so here too no DriveExists call
  // follows.
  EXPECT_EQ(fake.calls, std::vector<std::string>{"CurrentDrive"});
}

struct PlatformFailureCase {
  const char* what;
  // The query whose first call is made to fail; the other one answers normally.
  Service service;
  Failure failure;
  MessageKey error;
  int diskResets = 0; // the disk buffers reset before the error is given
};

TEST(FormFullName, FailuresOfTheDriveAndDirectoryQueries) {
  // A refusal of either query gives DeviceUnavailable whatever its reason, while a critical
  // failure is told apart by its code: NotReady gives DiskNotReady, WriteProtected gives
  // PermissionDenied, and UnknownUnit ends like a refusal.
  const std::vector<PlatformFailureCase> cases = {
      {"free space refused", Service::DriveExists, Failure::Refuse(Refusal::InvalidDrive), errors::DeviceUnavailable},
      {"floppy without a disk", Service::DriveExists, Failure::Critical(CriticalCode::NotReady, DeviceKind::Disk),
       errors::DiskNotReady},
      {"unknown unit on the free-space query", Service::DriveExists,
       Failure::Critical(CriticalCode::UnknownUnit, DeviceKind::Disk), errors::DeviceUnavailable},
      {"directory not reported", Service::CurrentDirectory, Failure::Refuse(Refusal::Other), errors::DeviceUnavailable},
      {.what = "critical failure of the directory query",
       .service = Service::CurrentDirectory,
       .failure = Failure::Critical(CriticalCode::WriteProtected, DeviceKind::Disk),
       .error = errors::PermissionDenied,
       .diskResets = 1},
  };
  for (const PlatformFailureCase& c : cases) {
    SCOPED_TRACE(c.what);
    FakePlatform fake;
    // The fake is new for the row, so number 1 is the first such query of this forming. Drive C
    // exists by default, which leaves the injected failure as the one cause of an error.
    fake.FailNth(c.service, 1, c.failure);
    FullName full;
    // The name has neither a drive nor a leading separator, so the forming goes through both
    // queries. With "\NEWS.BAT" the directory would not be asked for and its failures would not be
    // met.
    const StepStatus status = FormFullName(fake, "NEWS.BAT", full);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error, c.error);
    // Rows that give no number expect 0, so a reset made where none belongs fails the test too.
    EXPECT_EQ(fake.diskResets, c.diskResets);
  }
}

} // namespace
} // namespace korvalt::testing
