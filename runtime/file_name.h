// The forming of a file's full name from the text the user gave: reserved
// device names, the drive, the drive's current directory and the components
// of the rest, each held to the platform's eight-plus-three rules. The name is
// formed in a fixed buffer of at most kFullNameLimit characters; the platform
// is asked only for the current drive, whether a drive exists and a drive's
// current directory.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "runtime/platform.h"
#include "runtime/run_error.h"

namespace korvalt {

// The longest full name, drive, colon and directory included.
inline constexpr std::uint16_t kFullNameLimit = 129;

// The device names that cannot be file names: the name's first four
// characters, upper-cased, followed by a colon.
enum class ReservedDevice : std::uint8_t {
  None, // the name is a file name
  Kybd,
  Scrn,
  Cons,
  Com1,
  Com2,
  Lpt1,
  Lpt2,
  Lpt3,
  Pipe,
};

struct FullName {
  std::array<char, kFullNameLimit> text{};
  std::uint16_t length = 0;
  ReservedDevice device = ReservedDevice::None; // when not None, forming stopped at the device name

  constexpr std::string_view View() const { return {text.data(), length}; }
};

// The eight-plus-three rule of one component, applied one character at a
// time. The name forming below holds every component of the rest to it, and a
// platform that looks names up on a disk forms the names of the entries it
// finds by it, so that both agree on what a component is.
struct ComponentState {
  std::uint8_t leadingDots = 0;    // 1 for a "." component so far, 2 for ".."
  std::uint8_t nameChars = 0;      // characters of the name part
  bool inExtension = false;        // its dot has come (typed or inserted)
  std::uint8_t extensionChars = 0; // characters kept after the dot
  bool droppedWildcard = false;    // a wildcard among the extension characters dropped
};

// What becomes of one character arriving in a component.
enum class ComponentAction : std::uint8_t {
  Keep,      // the character is appended
  InsertDot, // a dot is appended, then the character: a ninth name character begins the extension
  Drop,      // the character is dropped: the extension already holds three
  Refuse,    // the component breaks the rule: a bad file name
};

// Takes the next character `c` of a component (a dot or any character that is
// not a separator; already upper-cased) and gives what becomes of it:
//  - a byte below 32 or one of  " + , : ; < = > [ ] |  is refused;
//  - a dot at the start begins a "." component, a second one makes it "..",
//    a third is refused, and so is any other character after them;
//  - a dot after name characters begins the extension; a further dot, also
//    after an inserted one, is refused;
//  - the name part holds 8 characters: a ninth gets a dot inserted before it;
//  - the extension keeps 3 characters and drops the rest; a dropped wildcard
//    (* or ?) is noted in the state.
// The state is the component's so far; a new component begins with {}.
ComponentAction TakeComponentCharacter(ComponentState& component, char c);

// Takes the next character of a component as TakeComponentCharacter does and
// appends what it puts into the name, one character at a time, through
// `append` (a callable taking the character that gives false when it has no
// room): nothing when dropped, the character, or a dot and then the character
// before a ninth name character. False when the component breaks the rule or
// `append` had no room. The name forming and a platform's forming of the
// entries it finds on a disk both append through this.
template <class Append>
bool AppendComponentCharacter(ComponentState& component, char c, Append&& append) {
  switch (TakeComponentCharacter(component, c)) {
    case ComponentAction::Keep:
      return append(c);
    case ComponentAction::InsertDot:
      return append('.') && append(c);
    case ComponentAction::Drop:
      return true;
    case ComponentAction::Refuse:
      break;
  }
  return false;
}

// Forms the full name of the given text into `full`.
//
// A name whose first five characters are a reserved device name and a colon
// gives that device and nothing else. Otherwise the full name is the drive
// letter and a colon (the given drive, or the platform's current one), the
// drive's current directory between backslashes unless the rest begins with
// a separator, and the rest, one character at a time:
//  - a to z are upper-cased, separators (backslash and slash) stay as written;
//  - each component is held to TakeComponentCharacter's rule: "." or "..", or
//    a name part of at most 8 characters and an extension of at most 3;
//  - a "." component is removed, and a ".." component together with the
//    component before it, when the separator after it arrives (the separator
//    goes with it) or at the end of the name (the separator before it goes
//    with it, except the root's); ".." at the root is refused;
//  - the last component of the formed name may hold no wildcard (* or ?);
//    an earlier one may and is passed on unchanged.
//
// The full name never holds more than kFullNameLimit characters. Each arriving
// character is counted against the characters held at that moment before
// anything it sets off is done: one that the extension rule then drops counts,
// a ninth name character counts twice (itself and the inserted dot), and a
// separator counts before the "." or ".." component that it ends is removed.
// Characters removed with a "." or ".." component no longer count.
//
// Errors, in the order met: an empty name 52; drive number 0, or a drive that
// the platform says does not exist, 68; a current directory that the platform
// cannot report, 68; a critical failure of any of these platform calls, the
// run error of the critical-failure table; every rule of the rest and the
// length limit, which a reported directory of any length counts towards, 64.
StepStatus FormFullName(Platform& platform, std::string_view name, FullName& full);

} // namespace korvalt
