// The netCDF entry of the storage table: the default kind, a netCDF dataset per file.
#pragma once

#include <netcdf.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "backends/storage.hpp"

namespace ganto {

// Size of netCDF's I/O buffer asked for when a dataset is opened or created: records of a grid are
// megabytes, and the default of a few kilobytes would move them in thousands of system calls.
inline constexpr std::size_t DATASET_BUFFER_SIZE = std::size_t{256} << 10;

// netcdf_open (storage.hpp) opens an existing netCDF file for the slot and fills its entry from the header
// (opnfil3's contract); netcdf_create creates one from the current file description (crtfil3's contract,
// past the limits).

// The current number of records of the file: the length of its "TFLAG" variable's record dimension.
// A netCDF status.
int flag_record_count(const FileEntry& e, std::size_t& nrecs);

// ---- Never-written values ----
// Files are written with netCDF's fill mode off, so that every record is written once. What a file open
// for writing never wrote is given netCDF's fill value when the file is closed, so that other readers see
// the fill value there rather than zeros.

// Only the records that the slot's own writes bring into existence are filled at the close (every record
// of a file without time steps): never one that the file's header counted at such a write, which another
// program's writer may have written.

// Begins the notes of the slot's own records, for a file just opened or created for writing in the slot,
// given how many records it held before: those after them that it holds now are the slot's own.
void note_records_at_open(int fid, int32_t records);

// Notes records `from` to `to` (from 0, `to` not included) as brought into existence by a write through the
// slot (ready_new_records decides which).
void note_new_records(int fid, std::size_t from, std::size_t to);

// Writes the fill value into each variable of each of the slot's own records whose flags say it was never
// written. Does nothing for files open read-only. The netCDF storage calls it as it closes a file. False,
// after logging why, when netCDF fails.
bool fill_unwritten(int fid);

// Reads the switches of netCDF creation (GANTO_OFFSET_64): crtfil3 calls it at the run's first creation.
void netcdf_creation_switches();

// Writes attributes of one variable (or the global ones) in turn. After the first failure nothing more is
// written, and that failure's status and attribute are kept for its report.
class AttributeWriter {
public:
    AttributeWriter(int ncid, int varid) : ncid_(ncid), varid_(varid) {}

    // Each takes the report of its failure when that is not the writer's usual one.
    AttributeWriter& text(const char* name, std::string_view value, std::string report = {}) {
        return put(name, std::move(report),
                   [&] { return nc_put_att_text(ncid_, varid_, name, value.size(), value.data()); });
    }
    AttributeWriter& value(const char* name, int32_t v, std::string report = {}) {
        return put(name, std::move(report), [&] { return nc_put_att_int(ncid_, varid_, name, NC_INT, 1, &v); });
    }
    AttributeWriter& value(const char* name, double v, std::string report = {}) {
        return put(name, std::move(report), [&] { return nc_put_att_double(ncid_, varid_, name, NC_DOUBLE, 1, &v); });
    }
    AttributeWriter& value(const char* name, float v, std::string report = {}) {
        return put(name, std::move(report), [&] { return nc_put_att_float(ncid_, varid_, name, NC_FLOAT, 1, &v); });
    }
    AttributeWriter& values(const char* name, std::span<const float> v, std::string report = {}) {
        return put(name, std::move(report),
                   [&] { return nc_put_att_float(ncid_, varid_, name, NC_FLOAT, v.size(), v.data()); });
    }

    bool ok() const { return status_ == NC_NOERR; }
    int status() const { return status_; }
    // The report of the first failure: its own, or the usual one, the prefix followed by the attribute's name.
    std::string report(std::string_view prefix) const {
        return report_.empty() ? std::string(prefix) + name_ : report_;
    }

private:
    template <class Put>
    AttributeWriter& put(const char* name, std::string report, const Put& write) {
        if (status_ == NC_NOERR && (status_ = write()) != NC_NOERR) {
            name_ = name;
            report_ = std::move(report);
        }
        return *this;
    }

    int ncid_;
    int varid_;
    int status_ = NC_NOERR;
    std::string name_;
    std::string report_;
};

}  // namespace ganto
