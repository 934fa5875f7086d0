// The metadata conventions' place in file creation, and the texts their entries share.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "ganto/parms3.hpp"
#include "ganto/text.hpp"

namespace ganto {

struct PlovRecord;

// Reads the settings of the conventions and starts those that are asked for; called once, at the first
// creation of the run.
void metadata_switches();
// Adds the attributes of every convention that is on to the netCDF file just created in the slot (in data
// mode, its entry complete), in their order. A failure is reported after the writer's own report, and the
// dataset aborted unless the failed writer has already abandoned it; false, and the creation fails.
bool write_metadata(int fid);

// The name of the first data variable that the CF metadata of a file of the type, layers and grid type
// would take for a variable of its own ("LAY", "COL", "ROW" or the grid-mapping variable); empty when
// there is none. Such a file cannot get the metadata.
std::string cf_name_taken(int32_t ftype, int32_t nlays, int32_t gdtyp, std::span<const Text<NAMELEN3>> names);

// The caller name of the module's warnings: "MODATTS3/" and the routine word, blank-padded to 24.
std::string modatts_tag(std::string_view word);
// The file-state texts of the entries that take a logical name, the name trimmed and quoted.
std::string not_yet_open(std::string_view name);
std::string not_netcdf(std::string_view name);
std::string pnetcdf_unsupported(std::string_view name);

// After a record was filled (from the environment, a file of lines or a file's attributes): the model-run
// switch follows the result when the record is the module's own, and stays as it was for a caller's.
void plov_switch_after(const PlovRecord& rec, bool ok);

}  // namespace ganto
