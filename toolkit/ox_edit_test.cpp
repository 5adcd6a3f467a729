/*
 * Drives the mask edit and the numeric edit with the events a renderer would send and compares
 * window text, input, caret, colours and notifications. The table tests build a new control for
 * each row, so no state passes from one row to the next. Numeric controls get their locale source
 * before Initialize, and then take values from SetValue or from typed characters. Tests that look
 * at the clipboard or count beeps create a CTestDesktop, which the controls reach through
 * Desktop().
 */
#include "toolkit/ox_edit.h"

#include <gtest/gtest.h>

#include <cmath>

#include "toolkit/ox_numeric_edit.h"
#include "toolkit/test_desktop.h"

namespace toolkit {
namespace {

// An edit "ID-#-X" holding "abc": window text "ID-abc-X", input at 3..6.
void MakePhoneEdit(COXEdit& edit) {
  // The mask goes first because SetMask clears the input. A failed ASSERT leaves just this helper;
  // the calling test goes on.
  ASSERT_TRUE(edit.SetMask("ID-#-X"));
  edit.SetWindowText("abc");
  ASSERT_EQ(edit.GetWindowText(), "ID-abc-X");
}

TEST(MaskEditTest, MaskSplitsIntoLiteralsAroundTheInput) {
  struct Case {
    const char* mask;
    bool accepted;
    const char* prefix;
    const char* suffix;
  };
  const Case cases[] = {
      {"Tel: #", true, "Tel: ", ""},
      {"# kB", true, "", " kB"},
      {"No.## # of ##", true, "No.# ", " of #"},
      {"#", true, "", ""},
      {"no mark", false, "", ""},
      {"only ## doubled", false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mask);
    COXEdit edit;
    // Starting from a filled "<#>" lets a refused mask show that literals, input and mask all
    // stay.
    ASSERT_TRUE(edit.SetMask("<#>"));
    edit.SetWindowText("kept");
    EXPECT_EQ(edit.SetMask(c.mask), c.accepted);
    if (c.accepted) {
      EXPECT_EQ(edit.Prefix(), c.prefix);
      EXPECT_EQ(edit.Suffix(), c.suffix);
      EXPECT_EQ(edit.GetMask(), c.mask);
      EXPECT_EQ(edit.Input(), "");
      EXPECT_EQ(edit.SelStart(), int(std::string(c.prefix).size())) << "caret at the first input position";
    } else {
      EXPECT_EQ(edit.GetWindowText(), "<kept>") << "a refused mask changes nothing";
      EXPECT_EQ(edit.GetMask(), "<#>");
    }
  }
}

TEST(MaskEditTest, CaretNeverRestsInALiteral) {
  struct Case {
    const char* name;
    int from;
    int key;    // 0: a click at `from`
    int want;
  };
  // In "ID-abc-X" position 3 is before "a" and 6 is behind "c"; 0-2 and 7-8 lie in the literals.
  // Each row starts at one position and names the one where the caret must end.
  const Case cases[] = {
      {"Home goes to the first input position", 5, kVkHome, 3},
      {"End goes behind the input", 4, kVkEnd, 6},
      {"Left at the input's start stays", 3, kVkLeft, 3},
      {"Up moves left", 5, kVkUp, 4},
      {"Right at the input's end stays", 6, kVkRight, 6},
      {"Down moves right", 4, kVkDown, 5},
      {"a click in the prefix lands on the input", 1, 0, 3},
      {"a click in the suffix lands behind the input", 7, 0, 6},
      {"a click inside the input stays", 4, 0, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    COXEdit edit;
    MakePhoneEdit(edit);
    if (c.key == 0) {
      edit.OnLButtonDown(c.from);
    } else {
      // SetSel itself does not avoid literals, so any correction seen below comes from the key.
      edit.SetSel(c.from, c.from);
      edit.OnKeyDown(c.key, false, false);
    }
    EXPECT_EQ(edit.SelStart(), c.want);
    EXPECT_EQ(edit.SelEnd(), c.want);
  }
}

TEST(MaskEditTest, EditingKeysWorkOnTheInputOnly) {
  struct Case {
    const char* name;
    int selStart, selEnd;
    int key;   // a key-down, or 0 for the character
    char ch;
    const char* wantText;
    int wantCaret;
  };
  // A range that mixes literals and input loses its input part alone: 1-5 covers "D-ab", so "c"
  // remains and the caret moves to 3. Backspace at 3 tries 2-3, 1-2 and 0-1, finds literals each
  // time and changes nothing.
  const Case cases[] = {
      {"Delete before the suffix removes nothing", 6, 6, kVkDelete, 0, "ID-abc-X", 6},
      {"Delete inside removes the next character", 4, 4, kVkDelete, 0, "ID-ac-X", 4},
      {"Backspace at the input's start removes nothing", 3, 3, 0, '\b', "ID-abc-X", 3},
      {"Backspace removes the previous character", 5, 5, 0, '\b', "ID-ac-X", 4},
      {"Delete over prefix and input removes the input part", 1, 5, kVkDelete, 0, "ID-c-X", 3},
      {"Backspace over the whole text empties the input", 0, 8, 0, '\b', "ID--X", 3},
      {"typing inserts", 4, 4, 0, 'Z', "ID-aZbc-X", 5},
      {"typing over a selection replaces it", 3, 5, 0, 'Z', "ID-Zc-X", 4},
      {"typing over literals only is refused", 0, 2, 0, 'Z', "ID-abc-X", 3},
      {"a control character is ignored", 4, 4, 0, '\x01', "ID-abc-X", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CTestDesktop desktop;
    COXEdit edit;
    MakePhoneEdit(edit);
    edit.SetSel(c.selStart, c.selEnd);
    if (c.key) edit.OnKeyDown(c.key, false, false);
    else edit.OnChar(c.ch);
    // The text is compared with its literals, so damage to the prefix or suffix would show as
    // well.
    EXPECT_EQ(edit.GetWindowText(), c.wantText);
    EXPECT_EQ(edit.SelStart(), c.wantCaret);
  }
}

TEST(MaskEditTest, OvertypeReplacesAndAppendsAtTheEnd) {
  COXEdit edit;
  MakePhoneEdit(edit);
  edit.OnKeyDown(kVkInsert, false, false);
  EXPECT_FALSE(edit.GetInsertMode());
  edit.SetSel(3, 3);
  edit.OnChar('x');
  edit.OnChar('y');
  edit.OnChar('z');
  // The first three characters overwrite "abc" and leave the caret at 6, the input's end. This one
  // has nothing to overwrite and is appended before the suffix.
  edit.OnChar('w');
  EXPECT_EQ(edit.GetWindowText(), "ID-xyzw-X");
}

TEST(MaskEditTest, PasteWithThePrefixDoesNotDoubleIt) {
  struct Case {
    const char* name;
    int selStart, selEnd;
    const char* clip;
    const char* want;
  };
  // A clip may bring both literals, the prefix alone or neither. In the middle row "ID-42" is cut
  // to "42" before it goes in behind "a"; otherwise the input would hold a second "ID-".
  const Case cases[] = {
      {"all selected, the clip brings the literals", 0, 8, "ID-42-X", "ID-42-X"},
      {"all selected, the clip brings the prefix", 0, 8, "ID-42", "ID-42-X"},
      {"into the middle", 4, 4, "ID-42", "ID-a42bc-X"},
      {"a plain text", 6, 6, "!", "ID-abc!-X"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CTestDesktop desktop;
    desktop.SetClipboardText(c.clip);
    COXEdit edit;
    MakePhoneEdit(edit);
    edit.SetSel(c.selStart, c.selEnd);
    edit.OnPaste();
    EXPECT_EQ(edit.GetWindowText(), c.want);
  }
}

TEST(MaskEditTest, CutCopyAndClearTakeOnlyTheInput) {
  CTestDesktop desktop;
  COXEdit edit;
  MakePhoneEdit(edit);
  edit.SetSel(1, 5);
  edit.OnCopy();
  // Copy takes the literals inside the selection along, while the cut that follows removes just
  // "ab" from the input.
  EXPECT_EQ(desktop.GetClipboardText(), "D-ab");
  edit.OnCut();
  EXPECT_EQ(edit.GetWindowText(), "ID-c-X");
  // The text is now "ID-c-X", so 0-6 selects all of it and clearing takes the "c".
  edit.SetSel(0, 6);
  edit.OnClear();
  EXPECT_EQ(edit.GetWindowText(), "ID--X");
}

TEST(MaskEditTest, MultiLineKeepsReturnAndLineFeedTogether) {
  COXEdit edit;
  // Both styles are needed before a return is accepted. No mask is set, so the default "#" gives
  // no literals, and window positions equal input positions.
  edit.ModifyStyle(0, kEsMultiline | kEsWantReturn);
  edit.SetWindowText("ab");
  edit.SetSel(1, 1);
  edit.OnChar('\r');
  EXPECT_EQ(edit.Input(), "a\r\nb");
  // The return went in at 1 and the line feed at 2, which puts the caret at 3. Backspace then
  // covers the line feed alone, and DeleteRange takes the return with it.
  EXPECT_EQ(edit.SelStart(), 3);
  edit.OnChar('\b');
  EXPECT_EQ(edit.Input(), "ab") << "Backspace after a line break removes both characters";
  COXEdit single;
  single.SetWindowText("ab");
  single.SetSel(1, 1);
  single.OnChar('\r');
  EXPECT_EQ(single.Input(), "ab") << "a single-line edit takes no line break";
}

TEST(MaskEditTest, TextLimitRollsBackToThisControlsOwnLastInput) {
  COXEdit first, second;
  first.SetTextLimit(4);
  second.SetTextLimit(4);
  first.SetWindowText("abc");
  second.SetWindowText("xyz");
  first.SetSel(3, 3);
  first.OnChar('d');
  EXPECT_EQ(first.Input(), "abcd");
  // The limit is inclusive: four characters were accepted, and the fifth is undone.
  first.OnChar('e');
  EXPECT_EQ(first.Input(), "abcd") << "past the limit the input goes back to the last accepted one";
  // The other control accepts an input between the two overflows of the first. If the last
  // accepted input were shared, the next rollback would bring "xyzq" into the first control.
  second.SetSel(3, 3);
  second.OnChar('q');
  first.SetSel(4, 4);
  first.OnChar('f');
  EXPECT_EQ(first.Input(), "abcd") << "not the other control's text";
  EXPECT_EQ(second.Input(), "xyzq");
}

TEST(MaskEditTest, ReadOnlyAndDisabledColours) {
  COXEdit edit;
  EXPECT_EQ(edit.CtlColor().background, SysColor(kColorWindow));
  edit.ModifyStyle(0, kEsReadOnly);
  EXPECT_EQ(edit.CtlColor().text, SysColor(kColorGrayText));
  EXPECT_EQ(edit.CtlColor().background, SysColor(kColorBtnFace));
  // A read-only control drops the character before it reaches the input.
  edit.OnChar('x');
  EXPECT_EQ(edit.Input(), "");
  edit.SetEnabled(false);
  EXPECT_EQ(edit.CtlColor().text, SysColor(kColorGrayText));
}

TEST(MaskEditTest, OwnTextChangesNotifyTheParent) {
  COXEdit edit;
  std::vector<int> codes;
  edit.SetNotifyListener([&](int code) { codes.push_back(code); });
  edit.SetWindowText("a");
  EXPECT_EQ(codes, std::vector<int>{kEnUpdate}) << "text from outside sends no EN_CHANGE";
  codes.clear();
  edit.SetSel(1, 1);
  edit.OnChar('b');
  ASSERT_FALSE(codes.empty());
  // One typed character updates the text more than once, from InsertAt and again when the caret is
  // placed. The test therefore checks the last code and not the full list; EN_CHANGE follows
  // EN_UPDATE in each update.
  EXPECT_EQ(codes.back(), kEnChange);
}

// --- numeric edit ---

NumberLocale EnglishLocale() { return NumberLocale{}; }

// Swaps the two separators, so code that assumes a dot for decimals gives a visibly wrong text.
NumberLocale GermanLocale() {
  NumberLocale l;
  l.decimalSeparator = ',';
  l.groupSeparator = '.';
  return l;
}

void MakeNumeric(COXNumericEdit& edit, NumberLocale (*locale)() = EnglishLocale) {
  // The source is set first so that it is in place when Initialize runs.
  edit.SetLocaleSource(locale);
  edit.Initialize();
}

TEST(NumericEditTest, ValuesShowWithTheLocalesSettings) {
  struct Case {
    const char* name;
    double value;
    NumberLocale (*locale)();
    const char* negative;
    const char* want;
  };
  // The negative pattern shows where the number stands: "(1.1)" turns -3 into "(3.00)", and "1.1
  // -" puts the sign behind. For values of zero and above the pattern must have no effect.
  const Case cases[] = {
      {"one half", 0.5, EnglishLocale, "-1.1", "0.50"},
      {"one half, German", 0.5, GermanLocale, "-1.1", "0,50"},
      {"grouped", 1234567.891, EnglishLocale, "-1.1", "1,234,567.89"},
      {"grouped, German", 1234567.891, GermanLocale, "-1.1", "1.234.567,89"},
      {"zero", 0, EnglishLocale, "-1.1", "0.00"},
      {"negative in parentheses", -3, EnglishLocale, "(1.1)", "(3.00)"},
      {"negative behind", -3, EnglishLocale, "1.1 -", "3.00 -"},
      {"negative plain", -1234.5, EnglishLocale, "-1.1", "-1,234.50"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    COXNumericEdit edit;
    NumberLocale l = c.locale();
    l.negativeFormat = c.negative;
    // The locale is captured by value, so the source does not depend on the local variable.
    edit.SetLocaleSource([l] { return l; });
    edit.Initialize();
    edit.m_negativeColor = Rgb(255, 0, 0);
    ASSERT_TRUE(edit.SetValue(c.value));
    EXPECT_EQ(edit.GetWindowText(), c.want);
    // The text holds two decimals, so the value read back is the rounded one: 1234567.891 comes
    // back as 1234567.89.
    EXPECT_DOUBLE_EQ(edit.GetValue(), std::round(c.value * 100) / 100);
    EXPECT_EQ(edit.IsNegative(), c.value < 0);
    EXPECT_EQ(edit.CtlColor().text, c.value < 0 ? Rgb(255, 0, 0) : edit.m_textColor);
  }
}

TEST(NumericEditTest, TypingBuildsTheNumber) {
  struct Case {
    const char* name;
    double start;
    int caret;
    const char* keys;
    const char* want;
    double value;
  };
  // The caret column counts from the end of the prefix. In "12.5" the digits fill the whole part
  // up to "12.00", the dot moves the caret behind the separator, and 5 gives "12.50". With 1.25 a
  // caret of 2 stands behind the separator, so 9 replaces the 2.
  const Case cases[] = {
      {"digits replace the zero and group", 0, 0, "1234", "1,234.00", 1234},
      {"a dot jumps to the decimals", 0, 0, "12.5", "12.50", 12.5},
      {"a second separator only moves the caret", 0, 0, "1..5", "1.50", 1.5},
      {"a letter is refused", 0, 0, "1a", "1.00", 1},
      {"minus flips the sign from anywhere", 5, 1, "-", "-5.00", -5},
      {"minus twice flips back", 5, 1, "--", "5.00", 5},
      {"a zero in front is refused", 5, 0, "0", "5.00", 5},
      {"decimals are full: the digit replaces", 1.25, 2, "9", "1.95", 1.95},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CTestDesktop desktop;
    COXNumericEdit edit;
    MakeNumeric(edit);
    edit.SetValue(c.start);
    // The prefix is read after SetValue, so the offset matches the text now shown.
    edit.SetSel(c.caret + int(edit.Prefix().size()), c.caret + int(edit.Prefix().size()));
    for (const char* k = c.keys; *k; ++k) edit.OnChar(*k);
    EXPECT_EQ(edit.GetWindowText(), c.want);
    EXPECT_DOUBLE_EQ(edit.GetValue(), c.value);
  }
}

TEST(NumericEditTest, MaximumDigitsLimitsTheWholePart) {
  CTestDesktop desktop;
  COXNumericEdit edit;
  MakeNumeric(edit);
  edit.SetMaxDigits(3);
  edit.SetGroupLength(0);
  edit.SetValue(0);
  edit.SetSel(0, 0);
  for (char c : std::string("12345")) edit.OnChar(c);
  EXPECT_EQ(edit.GetWindowText(), "123.00");
  // The exact count also shows that the three accepted digits made no sound.
  EXPECT_EQ(desktop.beeps.size(), 2u) << "the fourth and fifth digits are refused";
  edit.SetValue(98765);
  EXPECT_EQ(edit.GetWindowText(), "765.00") << "a value too long loses its front digits";
}

TEST(NumericEditTest, DeleteBeforeTheSeparatorKeepsIt) {
  COXNumericEdit edit;
  MakeNumeric(edit);
  edit.SetValue(12.34);
  // Position 2 lies between "12" and the separator. Delete passes over the separator and takes the
  // 3; the 4 moves up and a zero fills the second decimal.
  edit.SetSel(2, 2);
  edit.OnKeyDown(kVkDelete, false, false);
  EXPECT_EQ(edit.GetWindowText(), "12.40") << "the first decimal goes and a zero fills up";
  edit.SetSel(0, 5);
  edit.OnChar('\b');
  EXPECT_EQ(edit.GetWindowText(), "0.00") << "the separator survives a range over it";
}

TEST(NumericEditTest, TwoControlsAtOnceKeepTheirOwnSettingsAndValues) {
  COXNumericEdit english, german;
  MakeNumeric(english);
  MakeNumeric(german, GermanLocale);
  english.SetValue(1.5);
  german.SetValue(2.25);
  // Typing 7 in front of "1.50" gives 71.5. The German control stays alive throughout and must
  // keep both its separator and its 2.25.
  english.SetSel(0, 0);
  english.OnChar('7');
  EXPECT_EQ(english.GetWindowText(), "71.50");
  EXPECT_EQ(german.GetWindowText(), "2,25");
  EXPECT_DOUBLE_EQ(english.GetValue(), 71.5);
  EXPECT_DOUBLE_EQ(german.GetValue(), 2.25);
}

TEST(NumericEditTest, ValueReadsTheSeparatorWithoutGrouping) {
  COXNumericEdit edit;
  NumberLocale l = GermanLocale();
  l.groupLength = 0;
  edit.SetLocaleSource([l] { return l; });
  edit.Initialize();
  edit.SetWindowText("1,5");
  EXPECT_EQ(edit.GetWindowText(), "1,50");
  // If the decimals were ignored when grouping is off, this would read 1.
  EXPECT_DOUBLE_EQ(edit.GetValue(), 1.5) << "the decimal part counts without digit grouping too";
}

TEST(NumericEditTest, PatternsNeedTheNumberMark) {
  COXNumericEdit edit;
  MakeNumeric(edit);
  // The pattern lacks "1.1" and is refused, so the negative value at the end of the test still
  // shows with a leading minus.
  EXPECT_FALSE(edit.SetNegativeFormat("neg"));
  EXPECT_TRUE(edit.SetPositiveFormat("+1.1"));
  edit.SetValue(2);
  EXPECT_EQ(edit.GetWindowText(), "+2.00");
  // The mask's literals surround the formatted number, sign included.
  ASSERT_TRUE(edit.SetMask("Size: # MB"));
  edit.SetValue(-2);
  EXPECT_EQ(edit.GetWindowText(), "Size: -2.00 MB");
}

TEST(NumericEditTest, RegionalChangesFollowOnlyUntouchedSettings) {
  NumberLocale current = EnglishLocale();
  COXNumericEdit follows, pinned;
  // Both sources capture the locale by reference, so the assignment further down changes what each
  // control reads next.
  follows.SetLocaleSource([&] { return current; });
  pinned.SetLocaleSource([&] { return current; });
  follows.Initialize();
  pinned.Initialize();
  // Set by the program after Initialize, this separator counts as pinned. The group separator is
  // left untouched on the same control, to show that settings are followed one by one.
  pinned.SetDecimalSeparator(':');
  follows.SetValue(1.5);
  pinned.SetValue(1.5);
  current = GermanLocale();
  follows.OnSettingChange();
  pinned.OnSettingChange();
  EXPECT_EQ(follows.GetDecimalSeparator(), ',');
  EXPECT_EQ(pinned.GetDecimalSeparator(), ':') << "a separator the program set stays";
  EXPECT_EQ(pinned.GetGroupSeparator(), '.') << "the untouched group separator follows";
}

}  // namespace
}  // namespace toolkit
