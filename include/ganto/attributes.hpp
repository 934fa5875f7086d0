// Attributes of an open netCDF file read and written by name: the file's global attributes (variable name
// "ALL") or those of one of its variables. Every routine answers true, or false after logging why.
#pragma once

#include <span>
#include <string_view>

namespace ganto {

// A text attribute into the caller's text: its characters at the start, the rest blanks. Refused when it
// is longer than the text.
bool rdattc(std::string_view fname, std::string_view vname, std::string_view aname, std::span<char> value);

// A numeric attribute of the type (ZUINT, ZUREAL or ZUDBLE; ZUINT8 is refused) into values, which holds
// capacity values of that type (32-bit integers, floats or doubles). size receives the attribute's length
// once its type matches; an attribute longer than the capacity is refused and nothing is read.
bool rdatt3(std::string_view fname, std::string_view vname, std::string_view aname, int type, int capacity, int& size,
            void* values);

// A text attribute of the text's full length, trailing blanks included.
bool wrattc(std::string_view fname, std::string_view vname, std::string_view aname, std::string_view value);

// A numeric attribute of count values of the type (ZUINT, ZUREAL or ZUDBLE; ZUINT8 is refused).
bool wratt3(std::string_view fname, std::string_view vname, std::string_view aname, int type, int count,
            const void* values);

}  // namespace ganto
