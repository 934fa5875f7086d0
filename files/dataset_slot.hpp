// A file-table slot while a netCDF dataset is being opened or created for it. It remembers whether this
// call produced a dataset, so that a failure closes or aborts only that dataset; unless the success path
// keeps it, leaving the scope closes the dataset still open and frees the slot.
#pragma once

#include <netcdf.h>

#include <string_view>

#include "ganto/services.hpp"
#include "ganto/state3.hpp"

namespace ganto {

class DatasetSlot {
public:
    explicit DatasetSlot(int fid) : e_(entry(fid)) {}
    DatasetSlot(const DatasetSlot&) = delete;
    DatasetSlot& operator=(const DatasetSlot&) = delete;

    // A failed open or creation: the dataset this call produced and left open is closed, and the slot is
    // freed (NCID MISSINT3, LNAME MISSNAME3).
    ~DatasetSlot() {
        if (kept_) return;
        if (open_) nc_close(ncid_);
        e_.NCID = MISSINT3;
        e_.LNAME = MISSNAME3;
    }

    FileEntry& e() { return e_; }
    int ncid() const { return ncid_; }

    // The dataset this call produced.
    void produced(int ncid) {
        ncid_ = ncid;
        open_ = true;
        e_.NCID = ncid;
    }

    // Reports a netCDF failure; the report aborts the dataset when this call produced one. False.
    bool fail(int status, std::string_view msg) {
        zuabort(e_.LNAME.view(), open_ ? ncid_ : -1, status, msg);
        open_ = false;
        return false;
    }

    // A refusal of the library's own (netCDF reported nothing): the message, with no netCDF status; the
    // dataset this call produced is aborted. False.
    bool refuse(std::string_view msg) {
        zurefuse(open_ ? ncid_ : -1, msg);
        open_ = false;
        return false;
    }

    // Closes the dataset, reporting a failed close with the message. False.
    bool close_and_fail(std::string_view msg) {
        const int st = nc_close(ncid_);
        open_ = false;
        if (st != NC_NOERR) zuabort(e_.LNAME.view(), -1, st, msg);
        return false;
    }

    // A routine called with the dataset has discarded it after its own report: nothing is left to close. The
    // slot is freed all the same. False.
    bool discarded() {
        open_ = false;
        return false;
    }

    // Success: the dataset stays open in the slot. True.
    bool keep() {
        kept_ = true;
        return true;
    }

private:
    FileEntry& e_;
    int ncid_ = -1;
    bool open_ = false;
    bool kept_ = false;
};

}  // namespace ganto
