// The description of an open file, copied into the current file description.
#include <netcdf.h>

#include <string>

#include "ganto/files.hpp"
#include "ganto/ncatts.hpp"
#include "ganto/numfmt.hpp"
#include "ganto/services.hpp"

namespace ganto {

namespace {

void nc_error_line(int status) { zumsg2("netCDF error number" + fmt_int(status, 9)); }

// The 60 lines of a description block from one 4,800-character text attribute.
int read_lines_att(int ncid, const char* name, std::array<Text<DESCLEN3>, MXDLINES3>& lines) {
    std::string text(MXDLINES3 * DESCLEN3, ' ');
    const int st = att_get_text(ncid, NC_GLOBAL, name, text);
    if (st != NC_NOERR) return st;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        lines[i] = std::string_view(text).substr(i * DESCLEN3, DESCLEN3);
    }
    return NC_NOERR;
}

}  // namespace

bool desc3(std::string_view fname) {
    const int fid = name2fid(fname);
    if (fid <= 0) {
        zuwarn("DESC3", 0, 0, "Invalid file name argument \"" + std::string(fname) + "\"");
        return false;
    }
    const FileEntry& e = entry(fid);
    const int nvars = bounded_nvars(e.NVARS);

    bdesc3.FTYPE = e.FTYPE;
    bdesc3.NVARS = e.NVARS;
    for (int v = 0; v < nvars; ++v) {
        cdesc3.VNAME3D[v] = e.VLIST3D[v].view();
        bdesc3.VTYPE[v] = e.VTYPE[v];
        cdesc3.UNITS[v] = e.UNITS[v].view();
    }
    if (e.FTYPE != DCTNRY3) {
        bdesc3.SDATE = e.SDATE;
        bdesc3.STIME = e.STIME;
        bdesc3.TSTEP = e.TSTEP;
        bdesc3.MXREC = e.MXREC;
        bdesc3.NCOLS = e.NCOLS;
        bdesc3.NROWS = e.NROWS;
        bdesc3.NLAYS = e.NLAYS;
        bdesc3.NTHIK = e.NTHIK;
        bdesc3.GDTYP = e.GDTYP;
        bdesc3.P_ALP = e.P_ALP;
        bdesc3.P_BET = e.P_BET;
        bdesc3.P_GAM = e.P_GAM;
        bdesc3.XCENT = e.XCENT;
        bdesc3.YCENT = e.YCENT;
        bdesc3.XORIG = e.XORIG;
        bdesc3.YORIG = e.YORIG;
        bdesc3.XCELL = e.XCELL;
        bdesc3.YCELL = e.YCELL;
        cdesc3.GDNAM = e.GDNAM.view();
        bdesc3.VGTYP = e.VGTYP;
        bdesc3.VGTOP = e.VGTOP;
        const int nlevels = e.NLAYS < 0 ? 0 : (e.NLAYS > MXLAYERS3 ? MXLAYERS3 + 1 : e.NLAYS + 1);
        for (int k = 0; k < nlevels; ++k) bdesc3.VGLVS[k] = e.VGLVS[k];
    }

    if (e.NCID == BUFFERFIL3) {
        cdesc3.EXEC_ID = cstate3.RUNEXECID.view();
        bdesc3.CDATE = bstate3.INITDATE;
        bdesc3.CTIME = bstate3.INITTIME;
        bdesc3.WDATE = bstate3.INITDATE;
        bdesc3.WTIME = bstate3.INITTIME;
        cdesc3.UPNAM = MISSNAME3;
        for (auto& l : cdesc3.FDESC3D) l.blank();
        for (auto& l : cdesc3.UPDSC) l.blank();
        return true;
    }
    if (e.VOLATILE && !syncfid(fid)) {
        zuwarn("DESC3", 0, 0, "Error with disk synch for file " + std::string(e.LNAME.view()));
        return false;
    }
    if (e.NCID == BINFIL3) {
        zuwarn("DESC3", 0, 0, "Error reading header for BINFIL3 file " + std::string(fname));
        return false;
    }
    if (e.NCID < 0) return true;  // a list: its entry holds all there is

    const int ncid = e.NCID;
    const std::string quoted = "\"" + std::string(fname) + "\"";
    bool ok = true;
    auto global_failed = [&](int st, const char* what) {
        nc_error_line(st);
        zumsg2(std::string("File header attribute ") + what + " not available for file " + quoted);
    };

    int st = att_get_text(ncid, NC_GLOBAL, "EXEC_ID", cdesc3.EXEC_ID);
    if (st != NC_NOERR) {
        cdesc3.EXEC_ID = MISSNAME3;
        global_failed(st, "EXEC_ID");
        if (st != NC_ENOTATT) ok = false;  // only a missing identifier is no error
    }
    struct Stamp {
        const char* name;
        int32_t* field;
    };
    for (const Stamp s : {Stamp{"CDATE", &bdesc3.CDATE}, Stamp{"CTIME", &bdesc3.CTIME},
                          Stamp{"WDATE", &bdesc3.WDATE}, Stamp{"WTIME", &bdesc3.WTIME}}) {
        if ((st = att_get_int(ncid, NC_GLOBAL, s.name, *s.field)) != NC_NOERR) {
            global_failed(st, s.name);
            ok = false;
        }
    }
    if ((st = att_get_text(ncid, NC_GLOBAL, "UPNAM", cdesc3.UPNAM)) != NC_NOERR) {
        global_failed(st, "UPNAM");
        ok = false;
    }
    if ((st = read_lines_att(ncid, "FILEDESC", cdesc3.FDESC3D)) != NC_NOERR) {
        global_failed(st, "FDESC");
        ok = false;
    }
    if ((st = read_lines_att(ncid, "HISTORY", cdesc3.UPDSC)) != NC_NOERR) {
        global_failed(st, "UPDSC");
        ok = false;
    }

    if (e.FTYPE != DCTNRY3) {
        for (int v = 0; v < nvars; ++v) {
            const std::string vname = "\"" + std::string(e.VLIST3D[v].view()) + "\"";
            const int varid = e.VARID[v];
            if ((st = att_get_text(ncid, varid, "var_desc", cdesc3.VDESC[v])) != NC_NOERR) {
                nc_error_line(st);
                zumsg2("Error reading VDESC for file " + quoted + ", vble " + vname);
                ok = false;
            }
            if (e.FTYPE != GRDATT3) continue;
            int32_t natts = 0;
            st = att_get_int(ncid, varid, "natts", natts);
            if (st == NC_NOERR && (natts < 0 || natts > MXATTRS3)) st = NC_EINVAL;  // more than the table holds
            if (st != NC_NOERR) {
                batts3.NATTS[v] = 0;
                nc_error_line(st);
                zumsg2("Error reading dimension \"natts\" for variable " + vname + " in file " + quoted);
                ok = false;
                continue;
            }
            batts3.NATTS[v] = natts;
            for (int k = 0; k < natts; ++k) {
                char attname[NC_MAX_NAME + 1] = {};
                if ((st = nc_inq_attname(ncid, varid, 4 + k, attname)) != NC_NOERR) {
                    nc_error_line(st);
                    zumsg2("Error reading name for att " + fmt_int(k + 1, 9) + "  for variable " + vname +
                           " in file " + quoted);
                    ok = false;
                    continue;
                }
                catts3.ATTNAME[v][k] = attname;
                if ((st = att_get_float(ncid, varid, attname, batts3.ATTVAL[v][k])) != NC_NOERR) {
                    nc_error_line(st);
                    zumsg2("Error reading attribute \"" + std::string(catts3.ATTNAME[v][k].view()) +
                           "\" for variable " + vname + " in file " + quoted);
                    ok = false;
                }
            }
        }
    }
    if (!ok) {
        zuwarn("DESC3", 0, 0, "Error(s) in DESC3(" + std::string(fname) + ")");
        return false;
    }
    return true;
}

}  // namespace ganto
