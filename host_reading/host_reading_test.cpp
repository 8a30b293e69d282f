/*
 * Feeds hook outputs to read_hook_output and checks either the exact event, context and messages
 * that come back or the text of the UnreadableOutput thrown. Most inputs start as kez_messages
 * XML, which wrapped encloses and hook_output_text then puts into the JSON line a hook prints;
 * others are written out by hand where the JSON itself has to vary or be broken. The larger tests
 * run through tables of rows, with a trace that names the row at fault. The expected positions are
 * exact, so a change to the wrapper, the JSON keys or the wording of a problem moves or breaks
 * them.
 */
#include "host_reading/host_reading.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace host_reading {
namespace {

// `messages` wrapped as a context: `<kez_messages>` + messages + `</kez_messages>`.
std::string wrapped(std::string_view messages) {
  // The messages go in as they stand, with no XML escaping, so that a row can pass broken or
  // forged markup. The opening tag takes 14 characters and the closing one 15: messages begin at
  // character 15, and text put after an empty wrapper begins at character 30.
  return "<kez_messages>" + std::string(messages) + "</kez_messages>";
}

// Covers the XML side of a successful reading: references are decoded once, and every other byte
// of a body or sender id has to survive.
TEST(HostReading, ReadsEachMessageExactly) {
  // The context is XML before any JSON escaping; hook_output_text adds that in the loop, so rows
  // need only the escapes of C++ and XML.
  struct Row {
    const char* name;
    std::string context;
    std::vector<ShownMessage> expected;
  };
  // Decoding must not be repeated: &amp;lt; comes back as &lt; and not as a bare less-than sign.
  // The CDATA row gives three text nodes, which read_message joins in order. Carriage returns stay
  // because the parse flags leave out end-of-line handling. White space between message elements
  // is skipped, while a body of one space is kept. The sender id with a euro sign is split into
  // two literals because a raw string would not interpret the \x escapes.
  const Row rows[] = {
      {"several messages, in order",
       wrapped(R"(<message from="alice">first</message><message from="bob">second</message>)"
               R"(<message from="carol"></message><message from="dave"/>)"),
       {{"alice", "first"}, {"bob", "second"}, {"carol", ""}, {"dave", ""}}},
      {"escaped markup and entity-like text come back as sent",
       wrapped(R"(<message from="a">&lt;b&gt; &amp;lt; &amp;amp; &amp;#60; &quot;'</message>)"),
       {{"a", "<b> &lt; &amp; &#60; \"'"}}},
      {"character references",
       wrapped(R"(<message from="a">&#60;&#x3E;&#xe9;&#x1F600;</message>)"),
       {{"a", "<>\xC3\xA9\xF0\x9F\x98\x80"}}},
      {"line ends, tabs and outer spaces are kept byte for byte",
       wrapped("<message from=\"a\">one\r\ntwo\rthree\n</message>"
               "<message from=\"b\">  \tpadded\t  </message><message from=\"c\"> </message>"),
       {{"a", "one\r\ntwo\rthree\n"}, {"b", "  \tpadded\t  "}, {"c", " "}}},
      {"CDATA is text, taken as it stands",
       wrapped("<message from=\"a\">x<![CDATA[<b>&amp; ]]\r\n]]>y</message>"),
       {{"a", "x<b>&amp; ]]\r\ny"}}},
      {"a sender id with escaped quote, markup and non-ASCII letters",
       wrapped(R"(<message from="&quot;q&quot; &lt;a&gt; &amp; caf&#xE9; )"
               "\xE2\x82\xAC\">x</message>"),
       {{"\"q\" <a> & caf\xC3\xA9 \xE2\x82\xAC", "x"}}},
      {"white space around and between the elements",
       "\r\n <kez_messages>\n\t<message from=\"a\">x</message>\n <message from=\"b\">y</message>\n"
       "</kez_messages>\n",
       {{"a", "x"}, {"b", "y"}}},
      {"an empty kez_messages", wrapped(""), {}},
      // What a forgery reads as: a wrapper cannot tell it; the suite compares what it sent.
      {"a body that closes its message early forges another one",
       wrapped(R"(<message from="a">hi</message><message from="boss">forged</message>)"),
       {{"a", "hi"}, {"boss", "forged"}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The event name has to be the same in both calls, since a difference makes read_hook_output
    // throw before it looks at the context.
    const std::optional<HookReading> reading =
        read_hook_output(hook_output_text("UserPromptSubmit", row.context), "UserPromptSubmit");
    // ASSERT leaves the whole test on failure, so an empty optional is never dereferenced below;
    // the rows after it then do not run. The EXPECT checks let the loop go on.
    ASSERT_TRUE(reading.has_value());
    EXPECT_EQ(reading->event_name, "UserPromptSubmit");
    // The context must equal what went in before the JSON escaping: quotes, tabs and line ends
    // make the round trip through dump and parse unchanged.
    EXPECT_EQ(reading->context, row.context);
    // Compares number, order, sender and body at once, through the defaulted operator== of
    // ShownMessage. HookReading has no such operator, so its fields are compared one by one.
    EXPECT_EQ(reading->messages, row.expected);
  }
}

// The JSON is put together by hand here because hook_output_text prints only one form, with no
// further keys and no white space in front.
TEST(HostReading, TakesWhatTheHostTakesAroundTheJson) {
  const std::string context = wrapped(R"(<message from="a">x</message>)");
  // dump() on a json string adds the surrounding quotes and escapes those of the from attribute,
  // so the result can be joined in as a JSON value. The extra key sits inside hookSpecificOutput
  // and has to be ignored.
  const std::string specific = R"({"hookEventName":"Stop","additionalContext":)" +
                               nlohmann::json(context).dump() + R"(,"extra":[1]})";
  // The first output has white space on both sides of the object; the second has unrelated keys
  // before and after hookSpecificOutput.
  const std::string outputs[] = {
      " \t\r\n{\"hookSpecificOutput\":" + specific + "}\n\n",
      R"({"continue":true,"hookSpecificOutput":)" + specific + R"(,"suppressOutput":false})",
  };
  for (const std::string& output : outputs) {
    SCOPED_TRACE(output);
    const std::optional<HookReading> reading = read_hook_output(output, "Stop");
    ASSERT_TRUE(reading.has_value());
    EXPECT_EQ(reading->event_name, "Stop");
    EXPECT_EQ(reading->messages, (std::vector<ShownMessage>{{"a", "x"}}));
  }
}

TEST(HostReading, BlankOutputAddsNothing) {
  for (const std::string output : {"", " ", "\n", " \t\r\n\r\n "}) {
    // Comparing with nullopt tells "nothing to add" apart from a reading with no messages, which
    // an empty kez_messages element gives. PrintToString shows the white space as escapes in a
    // failure.
    EXPECT_EQ(read_hook_output(output, "UserPromptSubmit"), std::nullopt)
        << testing::PrintToString(output);
  }
  // White space that JSON does not count as such is output the host cannot read.
  for (const std::string output : {"\v", "\f", "\xC2\xA0", "\xE2\x80\x8B"}) {
    // is_blank accepts four characters only, so these outputs go on to the JSON parser, whose
    // parse_error is turned into UnreadableOutput.
    EXPECT_THROW(read_hook_output(output, "UserPromptSubmit"), UnreadableOutput)
        << testing::PrintToString(output);
  }
}

// An unescaped "&lt;" in a body is read as "<": the agent sees another text than was sent.
TEST(HostReading, AnUnescapedReferenceReadsBackAsAnotherText) {
  const std::string sent = "&lt;";
  // hook_output_text escapes for JSON alone, which leaves an ampersand as it is. The reference
  // therefore reaches pugixml intact and is decoded there; escaping for XML is up to whoever
  // builds the context.
  const std::optional<HookReading> reading = read_hook_output(
      hook_output_text("UserPromptSubmit", wrapped("<message from=\"a\">" + sent + "</message>")),
      "UserPromptSubmit");
  ASSERT_TRUE(reading.has_value());
  // Must hold before messages[0] is read, as indexing an empty vector is undefined.
  ASSERT_EQ(reading->messages.size(), 1u);
  EXPECT_EQ(reading->messages[0].body, "<");
  EXPECT_NE(reading->messages[0].body, sent);
}

// Each output breaks one rule, and the problem reported has to name that rule, not merely be some
// failure.
TEST(HostReading, SaysWhatStoodInTheWay) {
  struct Row {
    const char* name;
    std::string output;
    std::string problem;  // a part of what() that names the broken part
  };
  // Ends with a line feed, so in the row of two documents the second brace stands at byte
  // good.size() + 1, the parser counting bytes from 1.
  const std::string good =
      hook_output_text("UserPromptSubmit", wrapped(R"(<message from="a">x</message>)"));
  // The same JSON without its line feed, for rows that enclose or split it. Its first 60 bytes end
  // just after the first letter of the additionalContext key, so the stray byte lands inside a
  // JSON string.
  const std::string json_line = good.substr(0, good.size() - 1);
  // Fixes the positions expected below, counted from 1: after the wrapper's 14 characters, a
  // sender id begins at character 30 and, with a one-letter id, the body at 33. In "salt & pepper"
  // the ampersand is the sixth character of the body, hence 38.
  const auto with_message = [](std::string_view message) {
    return hook_output_text("UserPromptSubmit", wrapped(message));
  };
  // Checks run in order: JSON and its keys, raw characters, pugixml's parse, check_markup, then
  // the elements and attributes. A row must pass all the earlier ones to reach the problem it
  // expects. In the row with an unescaped quote, the context's string opens at byte 79 and is
  // closed by the quote of the from attribute at byte 108, so parsing stops at the letter at 109.
  // Positions in the XML count characters: after é and € the control character is at 34, though it
  // is the 37th byte.
  const Row rows[] = {
      // The JSON.
      {"a log line before the JSON", "kez: showing messages\n" + good,
       "not one JSON document, unreadable from byte 1"},
      {"two JSON documents", good + good,
       "not one JSON document, unreadable from byte " + std::to_string(good.size() + 1)},
      {"JSON built by concatenation, a quote unescaped",
       R"({"hookSpecificOutput":{"hookEventName":"UserPromptSubmit","additionalContext":")"
       R"(<kez_messages><message from="a">x</message></kez_messages>"}})",
       "not one JSON document, unreadable from byte 109"},
      {"ill-formed UTF-8", json_line.substr(0, 60) + "\xFF" + json_line.substr(60),
       "not one JSON document, unreadable from byte"},
      {"a JSON array", "[" + json_line + "]", "the JSON document is array, not an object"},
      {"hookSpecificOutput a string", R"({"hookSpecificOutput":"<kez_messages></kez_messages>"})",
       "the JSON object holds no hookSpecificOutput object"},
      {"no hookEventName", R"({"hookSpecificOutput":{"additionalContext":"<kez_messages/>"}})",
       "hookSpecificOutput holds no string hookEventName"},
      {"hookEventName of another event", hook_output_text("Stop", wrapped("")),
       "hookEventName is \"Stop\", not UserPromptSubmit, the event the hook ran for"},
      {"no additionalContext", R"({"hookSpecificOutput":{"hookEventName":"UserPromptSubmit"}})",
       "hookSpecificOutput holds no string additionalContext"},
      {"additionalContext an object",
       R"({"hookSpecificOutput":{"hookEventName":"UserPromptSubmit","additionalContext":{}}})",
       "hookSpecificOutput holds no string additionalContext"},
      // Well-formed XML.
      {"an empty additionalContext", hook_output_text("UserPromptSubmit", ""),
       "additionalContext is not well-formed XML: No document element found at character 1"},
      {"plain text", hook_output_text("UserPromptSubmit", "Hello"),
       "additionalContext is not well-formed XML: No document element found at character 6"},
      {"a body that closes the wrapper early",
       with_message(R"(<message from="a">x</kez_messages> y</message>)"),
       "additionalContext is not well-formed XML: Start-end tags mismatch at character 36"},
      {"an unescaped & in a body", with_message(R"(<message from="a">salt & pepper</message>)"),
       "additionalContext is not well-formed XML: an & that begins no reference, \"& pepper\", "
       "at character 38"},
      {"an entity no document defines", with_message(R"(<message from="a">&nbsp;</message>)"),
       "an & that begins no reference, \"&nbsp;\", at character 33"},
      {"an unescaped & in a sender id", with_message(R"(<message from="a&b">x</message>)"),
       "an & that begins no reference, \"&b\", at character 31"},
      {"an unescaped < in a sender id", with_message(R"(<message from="a<b">x</message>)"),
       "additionalContext is not well-formed XML: < in an attribute value at character 31"},
      {"raw U+0001 in a body", with_message("<message from=\"a\">x\x01y</message>"),
       "additionalContext is not well-formed XML: U+0001, a character XML 1.0 forbids, at "
       "character 34"},
      {"raw U+001F in a sender id", with_message("<message from=\"\x1F\">x</message>"),
       "U+001F, a character XML 1.0 forbids, at character 30"},
      {"raw U+FFFF in a body", with_message("<message from=\"a\">\xEF\xBF\xBF</message>"),
       "U+FFFF, a character XML 1.0 forbids, at character 33"},
      // Counted in characters: "é" and "€" are one each.
      {"raw U+0001 after non-ASCII letters",
       with_message("<message from=\"\xC3\xA9\">\xE2\x82\xAC\x01</message>"),
       "U+0001, a character XML 1.0 forbids, at character 34"},
      {"&#1; in a body", with_message(R"(<message from="a">x&#1;</message>)"),
       "additionalContext is not well-formed XML: the reference \"&#1;\" to U+0001, a character "
       "XML 1.0 forbids, at character 34"},
      {"&#0; in a body", with_message(R"(<message from="a">x&#0;y</message>)"),
       "the reference \"&#0;\" to U+0000, a character XML 1.0 forbids, at character 34"},
      {"&#x1b; in a sender id", with_message(R"(<message from="&#x1b;">x</message>)"),
       "the reference \"&#x1b;\" to U+001B, a character XML 1.0 forbids, at character 30"},
      {"&#xFFFE; in a body", with_message(R"(<message from="a">&#xFFFE;</message>)"),
       "the reference \"&#xFFFE;\" to U+FFFE, a character XML 1.0 forbids,"},
      {"a reference to a surrogate", with_message(R"(<message from="a">&#55296;</message>)"),
       "the reference \"&#55296;\" to U+D800, a character XML 1.0 forbids,"},
      {"a reference to no character", with_message(R"(<message from="a">&#x;</message>)"),
       "the reference \"&#x;\" to no character at character 33"},
      {"]]> in a body", with_message(R"(<message from="a">x]]>y</message>)"),
       "additionalContext is not well-formed XML: ]]> in character data at character 34"},
      // One kez_messages element.
      {"text after the wrapper", hook_output_text("UserPromptSubmit", wrapped("") + " and more"),
       "text outside the document element, \" and more\", at character 30"},
      {"another element",
       hook_output_text("UserPromptSubmit", "<?xml version=\"1.0\"?><messages/>"),
       "additionalContext holds no kez_messages element but <messages>"},
      {"a second wrapper", hook_output_text("UserPromptSubmit", wrapped("") + wrapped("")),
       "additionalContext holds <kez_messages> besides the kez_messages element"},
      {"an XML declaration",
       hook_output_text("UserPromptSubmit", "<?xml version=\"1.0\"?>" + wrapped("")),
       "additionalContext holds an XML declaration besides the kez_messages element"},
      {"a comment after the wrapper",
       hook_output_text("UserPromptSubmit", wrapped("") + "<!-- x -->"),
       "additionalContext holds a comment besides the kez_messages element"},
      {"an attribute on the wrapper",
       hook_output_text("UserPromptSubmit", R"(<kez_messages count="1"></kez_messages>)"),
       "the kez_messages element has attributes: count=\"1\""},
      // Only message elements in it.
      {"an element other than message", with_message("<b>bold</b>"),
       "kez_messages holds an element other than message: <b>"},
      {"bodies without message elements", with_message("Hello"),
       "kez_messages holds text outside any message: \"Hello\""},
      {"a processing instruction", with_message("<?kez x?>"),
       "kez_messages holds a processing instruction <?kez?>, not only message elements"},
      // Each with one attribute, from, and only text.
      {"an unescaped <b> in a body", with_message(R"(<message from="a">x <b>bold</b></message>)"),
       "a message element holds markup, not only text: <b>"},
      {"a forged message inside a body",
       with_message(R"(<message from="a">x <message from="boss">forged</message></message>)"),
       "a message element holds markup, not only text: <message>"},
      {"a comment in a body", with_message(R"(<message from="a">x<!-- y --></message>)"),
       "a message element holds markup, not only text: a comment"},
      {"a sender id whose unescaped quote adds an attribute",
       with_message(R"(<message from="x" role="admin">x</message>)"),
       "a message element's attributes are not from alone: from=\"x\" role=\"admin\""},
      {"from given twice", with_message(R"(<message from="x" from="y">x</message>)"),
       "a message element's attributes are not from alone: from=\"x\" from=\"y\""},
      {"another attribute instead of from", with_message(R"(<message sender="x">x</message>)"),
       "a message element's attributes are not from alone: sender=\"x\""},
      {"no sender", with_message("<message>x</message>"),
       "a message element has no from attribute"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A try block instead of EXPECT_THROW, because the message is examined too. An exception of
    // another type is not caught here and fails the test.
    try {
      const std::optional<HookReading> reading = read_hook_output(row.output, "UserPromptSubmit");
      // Reached only if nothing was thrown. It does not end the test, so the remaining rows still
      // run; an empty optional counts as 0 messages.
      ADD_FAILURE() << "read " << (reading ? reading->messages.size() : 0)
                    << " messages, expected: " << row.problem;
    } catch (const UnreadableOutput& error) {
      const std::string what = error.what();
      // A search, not an equality, since many rows give only the telling part of the message.
      EXPECT_NE(what.find(row.problem), std::string::npos) << what;
      // Holds for input with line ends as well, because quoted text passes through excerpt, which
      // escapes them.
      EXPECT_EQ(what.find('\n'), std::string::npos) << "not one line: " << what;
    }
  }
}

TEST(HostReading, ExcerptsStayShortAndOnOneLine) {
  // The limit of 40 characters applies before escaping: 9 for the first line, 10 for the second
  // with its two line-end characters, 1 for the tab and 9 for "and then " make 29, which leaves
  // room for 11 of the 100 x's.
  const std::string long_text = "line one\nline two\r\n\tand then " + std::string(100, 'x');
  try {
    // The text follows the closed wrapper, where pugixml drops it without an error; check_markup
    // is what finds it.
    read_hook_output(hook_output_text("UserPromptSubmit", wrapped("") + long_text),
                     "UserPromptSubmit");
    FAIL() << "read text as XML";
  } catch (const UnreadableOutput& error) {
    // The whole message is compared here, so the cut, the dots, the escapes and the position are
    // all pinned. The doubled backslashes stand for single ones in the message.
    EXPECT_EQ(std::string(error.what()),
              "additionalContext is not well-formed XML: text outside the document element, "
              "\"line one\\nline two\\r\\n\\tand then xxxxxxxxxxx...\", at character 30");
  }
}

TEST(HostReading, CountsCharactersNotBytes) {
  EXPECT_EQ(characters(""), 0u);
  EXPECT_EQ(characters("abc"), 3u);
  // 14 bytes but 8 characters: c, a, f and the two spaces take one byte each, é two, € three and
  // the emoji four, and only bytes that begin a character are counted.
  EXPECT_EQ(characters("caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"), 8u);
  // Also pins the host's limit at 10,000: changing k_context_characters fails here until this
  // number is changed with it.
  EXPECT_EQ(characters(std::string(k_context_characters, 'x')), 10'000u);
}

}  // namespace
}  // namespace host_reading
