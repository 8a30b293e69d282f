// Texts of a failure, a story's or a case's: values as a reader should see
// them, every character visible.
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "host_reading/host_reading.hpp"

namespace scenario {

// `text` as a JSON string, so that every character of it can be seen:
// "line\nfeed". Bytes that are not UTF-8 are shown as U+FFFD.
std::string json_quoted(std::string_view text);

// `count` with a comma between each three digits, as kez writes counts:
// "15,000".
std::string with_thousands(std::size_t count);

// The opening of a text and its length in characters:
// `"Backlog message 1 of 5 The backlog go"... (3000 characters)`.
std::string excerpt(std::string_view text);

// How a message's body is shown in a failure text.
enum class BodyShown {
  whole,              // every character
  excerpt,            // as its excerpt
  excerpt_when_long,  // as its excerpt when over 80 bytes, else whole
};

// One message: `from "sender": "body"`.
std::string describe_message(const host_reading::ShownMessage& message,
                             BodyShown body = BodyShown::whole);

// Messages one after another: `[from "a": "body"], [from "b": ...]`; "no
// message" for none.
std::string describe_messages(const std::vector<host_reading::ShownMessage>& messages,
                              BodyShown bodies = BodyShown::whole);

// The contents of files, each as its excerpt; "none" for none.
std::string describe_contents(const std::multiset<std::string>& contents);

// Whether well-formed UTF-8 `text` holds nothing but Unicode white space.
bool is_blank(std::string_view text);

// "present" or "absent".
std::string presence(bool present);

// Every entry under a home by its path relative to it ('/' between
// components): a directory as "directory", a link as "link to <target>", a
// file as its bytes.
using Tree = std::map<std::string, std::string>;

// What changed from `before` to `after`, one clause per entry ("created
// .zeb/spool.db, changed .zeb/kezery/a/info.json, removed ..."), leaving out
// the paths in `mine`; empty when nothing did.
std::string describe_tree_changes(const Tree& before, const Tree& after,
                                  const std::vector<std::string>& mine = {});

}  // namespace scenario
