/*
 * Exercises the String class, whose text member holds a never-null C string, and the free text,
 * path and number helpers beside it. Most tests are tables of inputs and expected texts run
 * through one call each, with the case's input or name streamed into each failure message. Several
 * cases pass a pointer into the string's own buffer as the source, so assignment, appending and
 * path setting must read the old text before they overwrite it. Other checks fix buffer identity,
 * showing which edits work in place. Path tests run each case twice, once as written and once with
 * slashes.
 */
#include "support/String.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using Tovanix::String;

namespace {

// Copies each field's C text into a std::string so whole field lists can be compared with
// EXPECT_EQ and printed on failure.
std::vector<std::string> Texts(const std::vector<String>& fields) {
    std::vector<std::string> out;
    for (const String& field : fields) {
        out.emplace_back(field.c_str());
    }
    return out;
}

// The same path with '\' turned into '/'.
std::string Slashed(std::string path) {
    // The path is taken by value, so the caller's copy is left as it was; the tests use it to
    // rerun every path case in slash form.
    for (char& ch : path) {
        if (ch == '\\') {
            ch = '/';
        }
    }
    return path;
}

}  // namespace

TEST(StringTest, ConstructionGivesTextNeverNull) {
    EXPECT_STREQ(String().text, "");
    EXPECT_STREQ(String(static_cast<const char*>(nullptr)).text, "");
    EXPECT_STREQ(String("abc").text, "abc");
    // INT32_MIN prints in full although its magnitude does not fit in int32_t; doubles give the
    // same texts as the FormatNumber table below, e.g. 1/3 as '0.33333333'.
    EXPECT_STREQ(String(static_cast<int32_t>(-42)).text, "-42");
    EXPECT_STREQ(String(INT32_MIN).text, "-2147483648");
    EXPECT_STREQ(String(2.5).text, "2.5");
    EXPECT_STREQ(String(1.0 / 3).text, "0.33333333");
    String original("copy me");
    String copy(original);
    EXPECT_STREQ(copy.text, "copy me");
    // A copy owns a separate buffer: the texts match while the pointers differ.
    EXPECT_NE(copy.text, original.text);
    EXPECT_FALSE(copy.allocFailed);
}

TEST(StringTest, AssignmentRules) {
    String s("something");
    // The buffer pointer is kept to show that emptying reuses the buffer instead of replacing it.
    char* buffer = s.text;
    s = "";
    EXPECT_STREQ(s.text, "");
    EXPECT_EQ(s.text, buffer) << "emptying keeps the buffer";
    s = "abc";
    s = String();
    EXPECT_STREQ(s.text, "") << "an empty source empties the target";
    s = "abc";
    s = static_cast<const char*>(nullptr);
    EXPECT_STREQ(s.text, "");

    // An equal text must leave the buffer pointer unchanged, and self-assignment must keep the
    // text.
    s = "same";
    buffer = s.text;
    s = "same";
    EXPECT_EQ(s.text, buffer) << "an equal text changes nothing";
    s = s;
    EXPECT_STREQ(s.text, "same");

    // The source s.text + 6 lies inside the buffer being assigned, so 'world' must be taken out
    // before the buffer is rewritten.
    s = "hello world";
    s = s.text + 6;  // a source inside the string's own buffer
    EXPECT_STREQ(s.text, "world");
}

TEST(StringTest, AppendAndNumbers) {
    String s("ab");
    EXPECT_TRUE(s.Append("cd"));
    // A null source returns false and leaves 'abcd' unchanged.
    EXPECT_FALSE(s.Append(nullptr));
    EXPECT_STREQ(s.text, "abcd");
    // Source and target are the same buffer, so all four characters must be read before the text
    // grows to eight.
    EXPECT_TRUE(s.Append(s.text));  // appending itself
    EXPECT_STREQ(s.text, "abcdabcd");
    s = "n=";
    // AppendNumber returns the string, so calls chain; 4294967295, the largest uint32_t, prints
    // whole and 0 adds one digit, giving 2 + 10 + 1 = 13 characters.
    s.AppendNumber(4294967295u).AppendNumber(0);
    EXPECT_STREQ(s.text, "n=42949672950");
    EXPECT_TRUE(s.HasText());
    EXPECT_FALSE(String().HasText());
    EXPECT_EQ(s.GetLength(), 13);
}

TEST(StringTest, AppendsAfterEveryOtherKindOfChangeSeeTheTextAsItIs) {
    // Appends keep room and a length of their own; each edit between two
    // appends must leave them telling the truth.
    struct Case {
        const char* name;
        void (*edit)(String&);
        const char* expected;  // after "abc" + appends "def", the edit, then "!"
    };
    // Each edit runs right after two appends and right before a third, so the final text and
    // GetLength show whether the edit kept the appends' length and room in step with the text.
    const Case cases[] = {
        {"assign empty", [](String& s) { s = ""; }, "!"},
        {"assign text", [](String& s) { s = "xy"; }, "xy!"},
        {"delete inside", [](String& s) { s.Delete(1, 2); }, "adef!"},
        {"delete to the end", [](String& s) { s.Delete(2, -1); }, "ab!"},
        {"replace same length", [](String& s) { s.Replace("cd", "CD", 1); }, "abCDef!"},
        {"replace shorter", [](String& s) { s.Replace("cde", "", 1); }, "abf!"},
        {"trim", [](String& s) { s.Append("  \r\nrest"); s.Trim(); }, "abcdef!"},
        {"insert", [](String& s) { s.Insert(0, ">", -1); }, ">abcdef!"},
        {"cut", [](String& s) { s.Cut(0, 3); }, "def!"},
        {"assign count", [](String& s) { s.Assign("q", 1); }, "q!"},
        {"append itself", [](String& s) { s.Append(s.text); }, "abcdefabcdef!"},
        {"append its own tail", [](String& s) { s.Append(s.text + 4); }, "abcdefef!"},
    };
    // Worked case: 'delete inside' removes two characters at position 1 of 'abcdef', leaving
    // 'adef'; the final append gives 'adef!', length 5.
    for (const Case& c : cases) {
        String s("abc");
        s.Append("d");
        s.Append("ef");
        c.edit(s);
        EXPECT_TRUE(s.Append("!"));
        EXPECT_STREQ(s.text, c.expected) << c.name;
        EXPECT_EQ(s.GetLength(), static_cast<int32_t>(std::strlen(c.expected))) << c.name;
    }

    // A long text built by appends is the text of all of them.
    String built;
    std::string expected;
    // Five thousand pieces of up to five characters each, such as '4999,', make the text grow many
    // times; the copy must then append onto its own text.
    for (int i = 0; i < 5000; ++i) {
        const std::string piece = std::to_string(i) + ",";
        built.Append(piece.c_str());
        expected += piece;
    }
    EXPECT_EQ(std::string(built.text), expected);
    String copy(built);
    copy.Append("end");
    EXPECT_EQ(std::string(copy.text), expected + "end");
}

TEST(StringTest, AllocationFailedStringRefusesAppends) {
    String s("x");
    // allocFailed is set by hand; while it is true, Append returns false and AppendNumber adds
    // nothing, so the text stays 'x'.
    s.allocFailed = true;
    EXPECT_FALSE(s.Append("y"));
    s.AppendNumber(7);
    EXPECT_STREQ(s.text, "x");
}

// Assign copies at most count characters and stops earlier at the source's end; a zero count or a
// null source returns false and keeps the previous 'ab'.
TEST(StringTest, AssignTakesAtMostCountCharacters) {
    String s("old");
    EXPECT_TRUE(s.Assign("abcdef", 3));
    EXPECT_STREQ(s.text, "abc");
    EXPECT_TRUE(s.Assign("ab", 10));
    EXPECT_STREQ(s.text, "ab");
    EXPECT_FALSE(s.Assign("xyz", 0));
    EXPECT_FALSE(s.Assign(nullptr, 3));
    EXPECT_STREQ(s.text, "ab");
}

// Trim drops leading and trailing blanks and tabs and ends the text at the first CR or LF, so
// 'chars  \r\nmore' becomes 'chars'.
TEST(StringTest, Trim) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"  a b\t", "a b"},
        {"chars  \r\nmore", "chars"},
        {"one\ntwo", "one"},
        {"   ", ""},
        {"\t x \t", "x"},
        {"", ""},
    };
    for (const Case& c : cases) {
        String s(c.in);
        s.Trim();
        EXPECT_STREQ(s.text, c.out) << '"' << c.in << '"';
    }
}

// Insert pads with blanks. A position past the end fills the gap, so 'x' at 5 in 'abc' gives two
// blanks first. A count above the source length pads the piece to count, so 'X' with count 3
// becomes 'X  '. A count of -1 takes the whole source. Trailing blanks are dropped only when the
// insertion ends the text, so '  ' inserted at position 0 stays.
TEST(StringTest, Insert) {
    struct Case {
        const char* start;
        int32_t position;
        const char* source;
        int32_t count;
        const char* out;
    } cases[] = {
        {"abc", 5, "x", -1, "abc  x"},     // gap after the end filled with blanks
        {"abc", 3, "   ", -1, "abc"},      // blanks only at the end insert nothing
        {"abc", 3, "de  ", -1, "abcde"},   // trailing blanks at the end dropped
        {"abc", 1, "XY", -1, "aXYbc"},
        {"abc", 1, "XYZ", 2, "aXYbc"},
        {"abc", 1, "X", 3, "aX  bc"},      // short source padded with blanks inside
        {"abc", 0, "  ", -1, "  abc"},     // blanks inside the text are kept
        {"abc", 1, nullptr, -1, "abc"},
        {"abc", 1, "X", 0, "abc"},
        {"", 0, "x ", -1, "x"},
    };
    for (const Case& c : cases) {
        String s(c.start);
        // Every case returns true, even a null source or a zero count, which insert nothing.
        EXPECT_TRUE(s.Insert(c.position, c.source, c.count));
        EXPECT_STREQ(s.text, c.out) << c.start << " @" << c.position;
    }
}

TEST(StringTest, Delete) {
    String s("abcdef");
    // A negative position fails; a position past the end succeeds and changes nothing.
    EXPECT_FALSE(s.Delete(-1, 1));
    EXPECT_TRUE(s.Delete(10, 1));
    EXPECT_STREQ(s.text, "abcdef");
    char* buffer = s.text;
    EXPECT_TRUE(s.Delete(1, 2));
    EXPECT_STREQ(s.text, "adef");
    EXPECT_EQ(s.text, buffer) << "a removal inside the text works in place";
    // A count running past the end removes up to the end: 99 at position 2 of 'adef' leaves 'ad'.
    EXPECT_TRUE(s.Delete(2, 99));
    EXPECT_STREQ(s.text, "ad");
    EXPECT_TRUE(s.Delete(0, 2));
    EXPECT_STREQ(s.text, "");
}

// Cut removes count characters at position and returns them as a new String. Both -1 and a count
// past the end take the rest. A position at the end returns an empty piece and leaves 'abc' whole.
TEST(StringTest, Cut) {
    struct Case {
        int32_t position;
        int32_t count;
        const char* piece;
        const char* rest;
    } cases[] = {
        {1, 1, "b", "ac"},
        {1, -1, "bc", "a"},
        {1, 5, "bc", "a"},
        {3, 1, "", "abc"},
        {0, 3, "abc", ""},
    };
    for (const Case& c : cases) {
        String s("abc");
        std::unique_ptr<String> piece = s.Cut(c.position, c.count);
        // Every case here yields a piece, even an empty one, so a null result stops the case at
        // once.
        ASSERT_TRUE(piece);
        EXPECT_STREQ(piece->text, c.piece) << c.position << "," << c.count;
        EXPECT_STREQ(s.text, c.rest) << c.position << "," << c.count;
    }
}

// Replace returns how many matches it changed. A max of 0 still replaces one match, giving 'bbXa'
// from 'aXa'. The search resumes after each inserted replacement, so 'a' to 'aa' in 'aaa' makes
// three changes and six characters. An empty or null search changes nothing and returns 0.
TEST(StringTest, Replace) {
    struct Case {
        const char* start;
        const char* search;
        const char* replacement;
        int32_t max;
        int32_t replaced;
        const char* out;
    } cases[] = {
        {"aXa", "a", "bb", 10, 2, "bbXbb"},
        {"aXa", "a", "bb", 0, 1, "bbXa"},
        {"aXa", "a", "bb", 1, 1, "bbXa"},
        {"aaa", "a", "b", 10, 3, "bbb"},          // same length: in place
        {"aaa", "a", "aa", 10, 3, "aaaaaa"},      // search goes on after the insert
        {"abcabc", "bc", nullptr, 10, 2, "aa"},   // NULL replacement is empty
        {"abc", "", "x", 10, 0, "abc"},
        {"abc", nullptr, "x", 10, 0, "abc"},
        {"a\t", "\t", " ", 10, 1, "a "},          // the replacement's blank at the end stays
        {"a-b", "-", "  ", 10, 1, "a  b"},
    };
    for (const Case& c : cases) {
        String s(c.start);
        EXPECT_EQ(s.Replace(c.search, c.replacement, c.max), c.replaced) << c.start;
        EXPECT_STREQ(s.text, c.out) << c.start;
    }
}

// SplitText replaces the whole list, here seeded with 'stale', and returns the number of fields
// read, which can be less than the list size: 'a\t' reads 1 but lists 'a' and an empty slot. A
// quoted field keeps its separators, text after its closing quote is skipped to the next
// separator, and an unclosed quote ends the split. Leading blanks are skipped but tabs are not,
// and only the last field loses its trailing blanks.
TEST(StringTest, SplitTextFields) {
    struct Case {
        const char* text;
        char separator;
        int32_t read;
        std::vector<std::string> fields;  // the whole list, empty slots too
    } cases[] = {
        {"a\tb\t\tc", '\t', 4, {"a", "b", "", "c"}},
        {"a\t", '\t', 1, {"a", ""}},
        {"\"x,y\",z", ',', 2, {"x,y", "z", ""}},
        {"", ',', 0, {""}},
        {"  a , b  ", ',', 2, {"a ", "b"}},     // leading blanks skipped; last field's end blanks dropped
        {"\ta;b", ';', 2, {"\ta", "b"}},        // tabs are not skipped
        {"a,\"open", ',', 1, {"a", ""}},        // unclosed quote ends the split
        {"\"\",x", ',', 2, {"", "x"}},
        {"\"q\" junk,x", ',', 2, {"q", "x"}},   // after the quote, on past the next separator
        {"one", ',', 1, {"one"}},
    };
    for (const Case& c : cases) {
        std::vector<String> list{String("stale")};
        EXPECT_EQ(Tovanix::SplitText(c.text, list, c.separator), c.read) << c.text;
        EXPECT_EQ(Texts(list), c.fields) << c.text;

        // The member form yields the same fields in a new array.
        std::unique_ptr<String[]> array;
        // Split on a temporary String must fill a new array with the same fields; only the first
        // fields.size() entries are checked.
        EXPECT_EQ(String(c.text).Split(array, c.separator), c.read) << c.text;
        ASSERT_TRUE(array);
        for (size_t i = 0; i < c.fields.size(); ++i) {
            EXPECT_STREQ(array[i].text, c.fields[i].c_str()) << c.text << " field " << i;
        }
    }
}

// GetPathPart copies the chosen parts of a path into out. The directory runs up to and including
// the last separator. The name stops before its last dot, and the extension starts at that dot, so
// the dot in 'run.1' does not count. Leading blanks are skipped, and text after blanks following
// the path is ignored, so the extension of 'C:\a\b.txt  tail' is '.txt'. A drive colon also ends
// the directory. A path ending in a separator, a blank path or an empty path fails and leaves out
// unchanged.
TEST(StringTest, GetPathPartWithEitherSeparator) {
    struct Case {
        const char* path;
        bool directory, name, extension;
        bool ok;
        const char* out;
    } cases[] = {
        {"  C:\\data\\run.1\\img.png", true, false, false, true, "C:\\data\\run.1\\"},
        {"  C:\\data\\run.1\\img.png", false, true, false, true, "img"},
        {"  C:\\data\\run.1\\img.png", false, false, true, true, ".png"},
        {"  C:\\data\\run.1\\img.png", false, true, true, true, "img.png"},
        {"  C:\\data\\run.1\\img.png", true, true, false, true, "C:\\data\\run.1\\img"},
        {"C:\\data\\run.1\\README", false, true, false, true, "README"},
        {"C:\\data\\run.1\\README", false, false, true, true, ""},
        {"C:\\data\\run.1\\README", true, true, false, true, "C:\\data\\run.1\\README"},
        {"file.txt", true, false, false, true, ""},
        {"file.txt", false, true, true, true, "file.txt"},
        {"C:\\data\\", false, true, true, false, "unchanged"},
        {"C:img.bg.tif", true, false, false, true, "C:"},
        {"C:img.bg.tif", false, true, false, true, "img.bg"},
        {"C:\\a\\b.txt  tail", false, false, true, true, ".txt"},
        {"   ", false, true, true, false, "unchanged"},
        {"", true, false, false, false, "unchanged"},
    };
    for (const Case& c : cases) {
        // Each case runs on the path as written and in slash form, and the expectation is
        // converted the same way.
        for (const std::string& path : {std::string(c.path), Slashed(c.path)}) {
            String out("unchanged");
            EXPECT_EQ(Tovanix::GetPathPart(out, path.c_str(), c.directory, c.name, c.extension), c.ok)
                << path << " " << c.directory << c.name << c.extension;
            const std::string expected = path == c.path ? c.out : Slashed(c.out);
            EXPECT_STREQ(out.text, expected.c_str()) << path << " " << c.directory << c.name << c.extension;
        }
    }
    String untouched("unchanged");
    // A null path fails and leaves out untouched.
    EXPECT_FALSE(Tovanix::GetPathPart(untouched, nullptr, true, true, true));
    EXPECT_STREQ(untouched.text, "unchanged");
}

// SetDirectory keeps the file name and puts the trimmed directory before it, adding a '/' when the
// directory has no separator at its end. A blank directory leaves only the name. A text with no
// name, or a null directory, fails and leaves the text unchanged.
TEST(StringTest, SetDirectorySetPathAppendPath) {
    struct DirCase {
        const char* start;
        const char* directory;
        bool ok;
        const char* out;
    } dirCases[] = {
        {"C:\\old\\img.png", " /new/dir \r\n", true, "/new/dir/img.png"},
        {"C:\\old\\img.png", "D:\\new\\", true, "D:\\new\\img.png"},
        {"/old/img.png", "/new/", true, "/new/img.png"},
        {"C:\\old\\img.png", "   ", true, "img.png"},
        {"C:\\old\\", "/new", false, "C:\\old\\"},
        {"img.png", nullptr, false, "img.png"},
    };
    for (const DirCase& c : dirCases) {
        String s(c.start);
        EXPECT_EQ(s.SetDirectory(c.directory), c.ok) << c.start;
        EXPECT_STREQ(s.text, c.out) << c.start;
    }

    String s("anything");
    // SetPath trims the directory and joins it to the name with '/' unless it already ends in a
    // separator; a null directory gives just the name.
    EXPECT_TRUE(s.SetPath(" /data ", "a.txt"));
    EXPECT_STREQ(s.text, "/data/a.txt");
    EXPECT_TRUE(s.SetPath("C:\\data\\", "a.txt"));
    EXPECT_STREQ(s.text, "C:\\data\\a.txt");
    EXPECT_TRUE(s.SetPath(nullptr, "a.txt"));
    EXPECT_STREQ(s.text, "a.txt");
    // The name points into the text being replaced, so it must be read before the text is rebuilt.
    EXPECT_TRUE(s.SetPath("/data", s.text));  // the name from our own text
    EXPECT_STREQ(s.text, "/data/a.txt");

    // AppendPath trims the text first, then adds '/' unless a separator already ends it; an empty
    // text gives '/LOG'.
    s = " /data \t";
    EXPECT_TRUE(s.AppendPath("LOG"));
    EXPECT_STREQ(s.text, "/data/LOG");
    s = "C:\\data\\";
    EXPECT_TRUE(s.AppendPath("LOG"));
    EXPECT_STREQ(s.text, "C:\\data\\LOG");
    s = "";
    EXPECT_TRUE(s.AppendPath("LOG"));
    EXPECT_STREQ(s.text, "/LOG");
}

// RemoveExtension cuts from the last dot of the file name, not from a dot in a directory such as
// 'run.1'. A name without a dot succeeds unchanged, and leading blanks are dropped. A blank or
// empty text fails and stays as it was.
TEST(StringTest, RemoveExtension) {
    struct Case {
        const char* start;
        bool ok;
        const char* out;
    } cases[] = {
        {"C:\\data\\run.1\\img.bg.tif", true, "C:\\data\\run.1\\img.bg"},
        {"/data/run.1/img.png", true, "/data/run.1/img"},
        {"/data/run.1/README", true, "/data/run.1/README"},
        {"  name.txt", true, "name"},
        {"  \t", false, "  \t"},
        {"", false, ""},
    };
    for (const Case& c : cases) {
        String s(c.start);
        EXPECT_EQ(s.RemoveExtension(), c.ok) << c.start;
        EXPECT_STREQ(s.text, c.out) << c.start;
    }
}

TEST(StringTest, FileNameCharactersAndRepair) {
    const std::string accepted =
        "ABCXYZabcxyz0189 !#$%()+,-.;<=>@[]^_{}~";
    // IsValidFileNameChar takes a pointer and accepts printable ASCII apart from the refused
    // punctuation, so '<' and '>' pass.
    for (char ch : accepted) {
        EXPECT_TRUE(Tovanix::IsValidFileNameChar(&ch)) << ch;
    }
    std::string refused = "\"&'*/:?\\`|\x7f";
    for (int c = 0; c < 32; ++c) {
        refused += static_cast<char>(c);
    }
    for (int c = 128; c < 256; ++c) {
        refused += static_cast<char>(c);
    }
    // Control bytes, DEL and every byte from 128 up are refused, and so is a null pointer.
    for (char ch : refused) {
        EXPECT_FALSE(Tovanix::IsValidFileNameChar(&ch)) << static_cast<int>(static_cast<unsigned char>(ch));
    }
    EXPECT_FALSE(Tovanix::IsValidFileNameChar(nullptr));

    // MakeValidFileName turns each refused character into '_'. Texts of up to 256 characters are
    // repaired; a longer one fails and is left as it was.
    String name("a:b*c<d>");
    EXPECT_TRUE(name.MakeValidFileName());
    EXPECT_STREQ(name.text, "a_b_c<d>");
    const std::string atLimit(256, '?');
    String limit(atLimit.c_str());
    EXPECT_TRUE(limit.MakeValidFileName());
    EXPECT_EQ(std::string(limit.text), std::string(256, '_'));
    const std::string tooLong(257, '?');
    String refusedName(tooLong.c_str());
    EXPECT_FALSE(refusedName.MakeValidFileName());
    EXPECT_EQ(std::string(refusedName.text), tooLong);
}

TEST(StringTest, TextHelpers) {
    // Two nulls match but a null never matches text. With false as the third argument, only a..z
    // fold. A nonzero last argument compares only that many characters, so 'abcdef' matches
    // 'abcxyz' on 3.
    EXPECT_TRUE(Tovanix::TextEquals(nullptr, nullptr, true, 0));
    EXPECT_FALSE(Tovanix::TextEquals(nullptr, "", true, 0));
    EXPECT_FALSE(Tovanix::TextEquals("", nullptr, true, 0));
    EXPECT_TRUE(Tovanix::TextEquals("abc", "abc", true, 0));
    EXPECT_FALSE(Tovanix::TextEquals("abc", "ABC", true, 0));
    EXPECT_TRUE(Tovanix::TextEquals("abc", "ABC", false, 0));
    EXPECT_FALSE(Tovanix::TextEquals("ab", "abc", true, 0));
    EXPECT_FALSE(Tovanix::TextEquals("abc", "ab", true, 0));
    EXPECT_TRUE(Tovanix::TextEquals("abcdef", "abcxyz", true, 3));
    EXPECT_FALSE(Tovanix::TextEquals("[", "{", false, 0)) << "only a..z fold";

    EXPECT_EQ(Tovanix::TextLength(nullptr, false), 0);
    // With true, only characters that are not blanks or tabs count: ' a\tb ' gives 5 plainly and 2
    // that way.
    EXPECT_EQ(Tovanix::TextLength(" a\tb ", false), 5);
    EXPECT_EQ(Tovanix::TextLength(" a\tb ", true), 2);

    const char* text = "Hello World";
    // FindText returns a pointer into the searched text at the first match, or null when either
    // text is null or nothing matches; the flag selects case-sensitive search.
    EXPECT_EQ(Tovanix::FindText(text, "World", true), text + 6);
    EXPECT_EQ(Tovanix::FindText(text, "world", true), nullptr);
    EXPECT_EQ(Tovanix::FindText(text, "WORLD", false), text + 6);
    EXPECT_EQ(Tovanix::FindText(text, "Hello World!", true), nullptr);
    EXPECT_EQ(Tovanix::FindText(nullptr, "a", true), nullptr);
    EXPECT_EQ(Tovanix::FindText(text, nullptr, true), nullptr);
    const char* twice = "xabab";
    EXPECT_EQ(Tovanix::FindText(twice, "AB", false), twice + 1) << "the first match";
}

TEST(StringTest, OrdersOfTexts) {
    // Compare puts uppercase before lowercase, a prefix before any longer text and bytes from 128
    // up before plain ASCII. In the NoCase forms, texts that differ only in case are equal, so
    // neither is less than or greater than the other.
    EXPECT_LT(String::Compare("ABC", "abc"), 0);
    EXPECT_LT(String::Compare("ab", "abc"), 0) << "a prefix is smaller";
    EXPECT_LT(String::Compare("a", "a\x80"), 0) << "a prefix is smaller, even before high bytes";
    EXPECT_LT(String::Compare("\xe9t\xe9", "Zebra"), 0) << "bytes from 128 up sort first";
    EXPECT_EQ(String::Compare("same", "same"), 0);
    EXPECT_EQ(String::CompareNoCase("ABC", "abc"), 0);
    EXPECT_GT(String::CompareNoCase("abd", "ABC"), 0);
    EXPECT_TRUE(String("abc").LessNoCase("ABD"));
    EXPECT_TRUE(String("abd").GreaterNoCase("ABC"));
    EXPECT_FALSE(String("abc").LessNoCase("ABC"));
    EXPECT_FALSE(String("abc").GreaterNoCase("ABC"));
}

// Long values are shortened to fit, sometimes into exponent form, and ok is false in cases such as
// 1234567.891 giving '1234567.89' and 123456789012 giving '1.2345e+11'. Both zeros print '0',
// small magnitudes use exponents with short exponent digits such as '1e-7', and 1/3 keeps eight
// decimals.
TEST(FormatNumberTest, Table) {
    struct Case {
        double value;
        const char* text;
        bool ok;
    } cases[] = {
        {0, "0", true},
        {-0.0, "0", true},
        {1000000, "1000000", true},
        {-1000000, "-1000000", true},
        {2.5, "2.5", true},
        {1.0 / 3, "0.33333333", true},
        {-1234.56789, "-1234.5679", true},
        {1000000.5, "1000000.5", true},
        {123456789012.0, "1.2345e+11", false},
        {-123456789012.0, "-1.234e+11", false},
        {0.0000001, "1e-7", true},
        {0.000001, "1e-6", true},
        {0.00012, "0.00012", true},
        {-0.0000001, "-1e-7", true},
        {0.000001234567891, "1.23457e-6", true},
        {1e10, "1e+10", true},
        {15000000, "15000000", true},
        {-0.00000012345678901, "-1.2345e-7", false},
        {1234567.891, "1234567.89", false},
        {-1234567.891, "-1234567.8", false},
        // Ten integer digits and a sign: exponent form rather than a tenth of the value.
        {-9999999999.0, "-1e+10", false},
        {-1234567890.0, "-1.2346e+9", false},
    };
    for (const Case& c : cases) {
        // Eleven bytes hold ten characters and the terminator, which every expected text here
        // fits.
        char buffer[11];
        EXPECT_EQ(Tovanix::FormatNumber(c.value, buffer), c.ok) << c.value;
        EXPECT_STREQ(buffer, c.text) << c.value;
    }
}

// TrimNumberText works in place. It drops trailing zeros after the point but keeps a single zero
// right after it, so '2.0' stays and '1.2000' becomes '1.2'. It removes a point with no digits
// after it, and it cuts leading zeros from the exponent down to one digit, so '3e+00' gives
// '3e+0'.
TEST(FormatNumberTest, TrimNumberText) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"2.50", "2.5"},
        {"2.0", "2.0"},
        {"2.", "2"},
        {"1.5e+007", "1.5e+7"},
        {"1.e+7", "1e+7"},
        {"1.5E-010", "1.5E-10"},
        {"3e+00", "3e+0"},
        {"100", "100"},
        {"1.2000", "1.2"},
    };
    for (const Case& c : cases) {
        char buffer[32];
        // The input is copied into a writable buffer because trimming shortens it in place.
        std::snprintf(buffer, sizeof buffer, "%s", c.in);
        Tovanix::TrimNumberText(buffer);
        EXPECT_STREQ(buffer, c.out) << c.in;
    }
}
