#pragma once

// The graph file a user hands zelvo-host with --graph: graph JSON or a stored graph blob, read
// with a bound and refused with one sentence a user can act on.

#include <filesystem>
#include <optional>
#include <string>

namespace zelvhost {

// The longest graph file read: a plain blob of the longest graph text a blob may hold, with room
// for white space around it.
std::uintmax_t graphFileLimit();

// The contents of a graph file: a stored blob ("NUVREL1:..." or "NUVREL2:...") as it stands, or
// graph JSON turned into one. Nothing, with the reason in `error`, when it does not read.
std::optional<std::string> graphBlobFromText(const std::string& text, std::string* error);

// The blob of the graph in `file`; nothing, with one sentence naming the file in `error`, for
// anything but a regular file (a folder, a named pipe, a device, a socket: refused unread, without
// waiting), a path through a link nuvrel::openRegularFile does not follow, a file that cannot be
// read or is longer than `graphFileLimit`, or text that is no graph.
std::optional<std::string> readGraphFile(const std::filesystem::path& file, std::string* error);

}  // namespace zelvhost
