// A file-table slot while a netCDF dataset is being opened or created for it: it remembers whether this
// call produced a dataset, so that a failure closes or aborts only that dataset, and frees the slot.
#pragma once

#include <netcdf.h>

#include <string_view>

#include "ganto/services.hpp"
#include "ganto/state3.hpp"

namespace ganto {

class DatasetSlot {
public:
    explicit DatasetSlot(int fid) : e_(entry(fid)) {}

    FileEntry& e() { return e_; }
    int ncid() const { return ncid_; }

    // The dataset this call produced.
    void produced(int ncid) {
        ncid_ = ncid;
        open_ = true;
        e_.NCID = ncid;
    }

    // Reports a netCDF failure; the report aborts the dataset when this call produced one. Then frees the
    // slot; false.
    bool fail(int status, std::string_view msg) {
        zuabort(e_.LNAME.view(), open_ ? ncid_ : -1, status, msg);
        open_ = false;
        return failure_exit();
    }

    // Frees the slot, closing the dataset first when it is still open; false.
    bool failure_exit() {
        if (open_) nc_close(ncid_);
        open_ = false;
        e_.NCID = MISSINT3;
        e_.LNAME = MISSNAME3;
        return false;
    }

    // Closes the dataset (reporting a failed close with the message), then frees the slot; false.
    bool close_and_fail(std::string_view msg) {
        const int st = nc_close(ncid_);
        open_ = false;
        if (st != NC_NOERR) zuabort(e_.LNAME.view(), -1, st, msg);
        return failure_exit();
    }

private:
    FileEntry& e_;
    int ncid_ = -1;
    bool open_ = false;
};

}  // namespace ganto
