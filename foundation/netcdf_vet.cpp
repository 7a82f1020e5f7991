/*
 * Reads a netCDF file through the library and drops the values, so that a file it cannot read
 * whole is refused with a reason. ReadWholeNetCDFFile starts Group at the root; Group reads its
 * own attributes, then its variables, then calls itself for each sub-group. Variable reads its
 * attributes before its data. The first failure fills why and returns false up through every
 * caller, so nothing after it is read. Values of compound types are passed over.
 */
#include "foundation/netcdf_vet.h"

#include <netcdf.h>

#include <algorithm>
#include <new>
#include <vector>

#include "platform/format.h"

namespace halvarn {

namespace {

// The target size of one read of a variable and the most that one index of its first dimension may
// take when it has further dimensions: 33,554,432 bytes.
constexpr size_t kSlabBytes = 32u << 20;

std::string Failure(int status, const char* what, const char* name) {
    return StrFormat("NetCDF error %d (%s) while reading %s \"%s\"", status, nc_strerror(status), what, name);
}

// A value of a type, read into raw storage; strings and variable-length values are freed.
class CValues {
public:
    CValues(int ncid, nc_type type) : ncid_(ncid), type_(type) {}
    // An atomic type leaves typeClass at NC_NAT, and Free knows strings by type_ instead; only a
    // user-defined type gets a class, by which variable-length and compound types are told apart.
    bool Size(size_t* size, int* typeClass) {
        *typeClass = NC_NAT;
        if (type_ <= NC_MAX_ATOMIC_TYPE) return nc_inq_type(ncid_, type_, nullptr, size) == NC_NOERR;
        return nc_inq_user_type(ncid_, type_, nullptr, size, nullptr, nullptr, typeClass) == NC_NOERR;
    }
    // For strings and variable-length values the buffer holds pointers to memory the library
    // allocated, which the vector's own release would leak. count is in values, not bytes, and
    // Free must follow a successful read only.
    void Free(void* data, size_t count, int typeClass) {
        if (type_ == NC_STRING) nc_free_string(count, static_cast<char**>(data));
        else if (typeClass == NC_VLEN) nc_free_vlens(count, static_cast<nc_vlen_t*>(data));
    }

private:
    int ncid_;
    nc_type type_;
};

bool Attributes(int ncid, int varid, int count, const char* owner, std::string* why) {
    for (int n = 0; n < count; ++n) {
        char name[NC_MAX_NAME + 1] = {};
        nc_type type = 0;
        size_t length = 0, size = 0;
        int typeClass = NC_NAT;
        int status = nc_inq_attname(ncid, varid, n, name);
        if (status == NC_NOERR) status = nc_inq_att(ncid, varid, name, &type, &length);
        if (status != NC_NOERR) {
            *why = Failure(status, "an attribute of", owner);
            return false;
        }
        CValues values(ncid, type);
        // A compound with variable-length members is not read (the program reads none).
        if (!values.Size(&size, &typeClass) || typeClass == NC_COMPOUND) continue;
        std::vector<unsigned char> buffer;
        try {
            // At least one byte, so that an attribute of length 0 still has a buffer to pass to
            // nc_get_att.
            buffer.resize(std::max<size_t>(1, length * std::max<size_t>(size, 1)));
        } catch (const std::bad_alloc&) {
            *why = StrFormat("attribute \"%s\" of \"%s\" is too large", name, owner);
            return false;
        }
        if ((status = nc_get_att(ncid, varid, name, buffer.data())) != NC_NOERR) {
            *why = Failure(status, "attribute", name);
            return false;
        }
        values.Free(buffer.data(), length, typeClass);
    }
    return true;
}

bool Variable(int ncid, int varid, std::string* why) {
    char name[NC_MAX_NAME + 1] = {};
    nc_type type = 0;
    int dims = 0, attributes = 0, dimIds[NC_MAX_VAR_DIMS] = {};
    int status = nc_inq_var(ncid, varid, name, &type, &dims, dimIds, &attributes);
    if (status != NC_NOERR) {
        *why = Failure(status, "variable", "?");
        return false;
    }
    if (!Attributes(ncid, varid, attributes, name, why)) return false;
    CValues values(ncid, type);
    size_t size = 0;
    int typeClass = NC_NAT;
    // A size of 0 must end here: inner starts from size and is divided by below.
    if (!values.Size(&size, &typeClass) || typeClass == NC_COMPOUND || size == 0) return true;
    std::vector<size_t> lengths(static_cast<size_t>(dims), 1), start(static_cast<size_t>(dims), 0);
    size_t inner = size;  // bytes of one index of the first dimension
    for (int d = 0; d < dims; ++d) {
        if ((status = nc_inq_dimlen(ncid, dimIds[d], &lengths[static_cast<size_t>(d)])) != NC_NOERR) {
            *why = Failure(status, "a dimension of", name);
            return false;
        }
        // A dimension of length 0 means there are no values to read. Leaving here also keeps inner
        // above 0.
        if (lengths[static_cast<size_t>(d)] == 0) return true;
        if (d > 0) {
            // Dividing before multiplying keeps the product from overflowing and inner within
            // kSlabBytes.
            if (lengths[static_cast<size_t>(d)] > kSlabBytes / inner) {
                *why = StrFormat("variable \"%s\" has rows too large to read", name);
                return false;
            }
            inner *= lengths[static_cast<size_t>(d)];
        }
    }
    const size_t first = dims > 0 ? lengths[0] : 1;
    // Whole indices of the first dimension that fit a slab. For 4-byte values in 10 x 1000 x 2000,
    // inner is 8,000,000 bytes and step 4, so the loop reads 4, 4 and 2 rows. The minimum of 1
    // serves a single value larger than a slab.
    const size_t step = std::max<size_t>(1, kSlabBytes / inner);
    std::vector<size_t> count = lengths;
    std::vector<unsigned char> buffer;
    for (size_t at = 0; at < first; at += step) {
        const size_t rows = std::min(step, first - at);
        try {
            buffer.resize(rows * inner);
        } catch (const std::bad_alloc&) {
            *why = StrFormat("variable \"%s\" is too large to read", name);
            return false;
        }
        // Only the first dimension moves; the others start at 0 and are read at full length. A
        // variable without dimensions leaves both vectors empty and is read once as a single
        // value.
        if (dims > 0) {
            start[0] = at;
            count[0] = rows;
        }
        status = nc_get_vara(ncid, varid, start.data(), count.data(), buffer.data());
        if (status != NC_NOERR) {
            *why = Failure(status, "variable", name);
            return false;
        }
        // inner / size is the number of values in one row, so this frees just the values this slab
        // read, before the next slab overwrites their pointers.
        values.Free(buffer.data(), rows * (inner / size), typeClass);
    }
    return true;
}

bool Group(int ncid, int depth, std::string* why) {
    // Bounds the recursion, and so the stack, whatever the file holds: the root is depth 0 and
    // groups down to depth 32 are read.
    if (depth > 32) {
        *why = "groups nest too deeply";
        return false;
    }
    int variables = 0, attributes = 0, groups = 0;
    int status = nc_inq(ncid, nullptr, &variables, &attributes, nullptr);
    if (status == NC_NOERR) status = nc_inq_grps(ncid, &groups, nullptr);
    if (status != NC_NOERR) {
        *why = Failure(status, "a group of", "the file");
        return false;
    }
    if (!Attributes(ncid, NC_GLOBAL, attributes, "the file", why)) return false;
    // The count is raised to 0 before the cast, since a negative one would become a huge size_t.
    std::vector<int> varids(static_cast<size_t>(std::max(variables, 0)));
    if (variables > 0 && (status = nc_inq_varids(ncid, nullptr, varids.data())) != NC_NOERR) {
        *why = Failure(status, "the variables of", "a group");
        return false;
    }
    for (const int varid : varids)
        if (!Variable(ncid, varid, why)) return false;
    std::vector<int> ids(static_cast<size_t>(std::max(groups, 0)));
    if (groups > 0 && (status = nc_inq_grps(ncid, nullptr, ids.data())) != NC_NOERR) {
        *why = Failure(status, "the groups of", "a group");
        return false;
    }
    for (const int id : ids)
        if (!Group(id, depth + 1, why)) return false;
    return true;
}

}  // namespace

bool ReadWholeNetCDFFile(int ncid, std::string* why) {
    std::string ignored;
    // The helpers write to why without checking it, so a null one is replaced by a string that is
    // dropped.
    return Group(ncid, 0, why ? why : &ignored);
}

}  // namespace halvarn
