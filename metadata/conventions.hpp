// The metadata conventions' place in file creation, and the texts their entries share.
#pragma once

#include <string>
#include <string_view>

namespace ganto {

// Reads the settings of the conventions and starts those that are asked for; called once, at the first
// creation of the run.
void metadata_switches();
// Adds the attributes of every convention that is on to the netCDF file just created in the slot (in data
// mode, its entry complete), in their order. A failure is reported after the writer's own report, and the
// dataset aborted unless the failed writer has already abandoned it; false, and the creation fails.
bool write_metadata(int fid);

// The caller name of the module's warnings: "MODATTS3/" and the routine word, blank-padded to 24.
std::string modatts_tag(std::string_view word);
// The file-state texts of the entries that take a logical name, the name trimmed and quoted.
std::string not_yet_open(std::string_view name);
std::string not_netcdf(std::string_view name);
std::string pnetcdf_unsupported(std::string_view name);

}  // namespace ganto
