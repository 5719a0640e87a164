// Standalone tests of the CBOR reader layer (src/cbor/), without R.
// Built and run by `make reader-test` (address and undefined-behaviour
// sanitizers on). Every input is copied into a heap block of exactly its
// size, so any read past the end of the input is caught by the sanitizer.
//
// Most cases are tables of hex inputs. Hex tokens are bytes separated by
// spaces; "ff*8" repeats a byte.

#include "cbor/cbor.h"

#include <float.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

// ---------------------------------------------------------------- harness

static int g_passed = 0;
// Run totals printed by main. check raises one counter or the other, invariant raises only
// g_failed, and a non-zero g_failed also sets the exit status.
static int g_failed = 0;

// The format attribute makes the compiler check each call's arguments against fmt as it would for
// printf: argument 3 is the format, and the variable arguments start at 4.
static void check(bool ok, const char *context, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));

// Records one assertion. A pass only raises g_passed. A failure raises g_failed and prints to
// stderr the context (a hex input or case name), then the formatted message.
static void check(bool ok, const char *context, const char *fmt, ...)
{
    // Passing checks return before any va_list work, so the thousands of passing cases cost no
    // formatting.
    if (ok) {
        ++g_passed;
        return;
    }
    // A failure is always reported on stderr; stdout is left for the final totals line in main.
    ++g_failed;
    fprintf(stderr, "FAIL [%s]: ", context);
    va_list ap;
    va_start(ap, fmt);
    vfprintf(stderr, fmt, ap);
    va_end(ap);
    fputc('\n', stderr);
}

// Invariants checked on every item a walker reads: only failures are
// counted, so that deep inputs do not swamp the totals.
static void invariant(bool ok, const char *context, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));

// Reports exactly as check does, but passes leave g_passed alone. The walkers call it on every
// item, which would otherwise add thousands of passes for the deep inputs.
static void invariant(bool ok, const char *context, const char *fmt, ...)
{
    if (ok)
        return;
    ++g_failed;
    fprintf(stderr, "FAIL [%s]: ", context);
    va_list ap;
    va_start(ap, fmt);
    vfprintf(stderr, fmt, ap);
    va_end(ap);
    fputc('\n', stderr);
}

// An input held in a heap block of exactly its size.
struct Buf {
    // Start of the owned malloc block. The reader gets p and n, and every offset in the tests is
    // measured from p.
    uint8_t *p;
    // Input length in bytes. It may be 0 (the empty-input cases), in which case the reader must
    // read nothing.
    size_t n;
    // An empty input still gets a one-byte block, so p is a valid pointer distinct from any other
    // while n stays 0.
    explicit Buf(const std::vector<uint8_t> &v) : p((uint8_t *)malloc(v.size() ? v.size() : 1)), n(v.size())
    {
        // The copy is skipped for an empty vector, since there is nothing to copy and its data()
        // pointer need not be usable.
        if (n)
            memcpy(p, v.data(), n);
    }
    // The block is freed with the Buf, so each test case's input lives exactly as long as its Buf
    // in scope.
    ~Buf() { free(p); }
    // Copying is disabled because the destructor frees p, and a copy would free the same block
    // twice.
    Buf(const Buf &) = delete;
    Buf &operator=(const Buf &) = delete;
    // Byte offset of an iterator's read pointer from the input start: 0 right after init, and 1
    // once past a one-byte head such as a tag. The tables' expected offsets are compared with
    // this.
    long off(const CborValue *it) const { return (long)(it->ptr - p); }
};

// Parses a test-table string into bytes. Each token must be exactly two hex digits, optionally
// followed by "*N" to repeat it N times in decimal, so "00 ff*3" gives 00 ff ff ff. A bad token
// stops the program with status 2, since a broken table is not a test failure.
static std::vector<uint8_t> hex(const char *s)
{
    std::vector<uint8_t> out;
    while (*s) {
        // Spaces only separate tokens, so runs of them and leading or trailing spaces are all
        // ignored.
        if (*s == ' ') {
            ++s;
            continue;
        }
        char *e;
        // Base 16 with an end pointer, so the length check below can tell a two-digit token from a
        // shorter or longer run of digits.
        unsigned long b = strtoul(s, &e, 16);
        // e != s + 2 rejects tokens such as "f" or "fff". b > 0xff rejects a two-character token
        // like "-1", which strtoul parses as a wrapped huge value.
        if (e != s + 2 || b > 0xff) {
            fprintf(stderr, "bad hex in test table near \"%s\"\n", s);
            exit(2);
        }
        s = e;
        // Without a "*" suffix the byte is emitted once.
        unsigned long rep = 1;
        if (*s == '*')
            rep = strtoul(s + 1, (char **)&s, 10);
        // Inserts rep copies of the byte at the end, e.g. "ff*8" becomes eight 0xff bytes.
        out.insert(out.end(), rep, (uint8_t)b);
    }
    return out;
}

// Builds deep inputs without writing them out: unit repeated times, then tail once, then close
// repeated close_times. For example, repeat("81", 3, "00") gives 81 81 81 00, and repeat("9f", 2,
// "", "ff", 2) gives 9f 9f ff ff.
static std::vector<uint8_t> repeat(const char *unit, int times, const char *tail = "", const char *close = "",
                                   int close_times = 0)
{
    std::vector<uint8_t> out;
    // Each part is parsed once, up front, so a malformed part stops the program before any output
    // is built.
    std::vector<uint8_t> u = hex(unit), t = hex(tail), c = hex(close);
    // With times 0 only tail and the closing units are emitted.
    for (int i = 0; i < times; ++i)
        out.insert(out.end(), u.begin(), u.end());
    out.insert(out.end(), t.begin(), t.end());
    for (int i = 0; i < close_times; ++i)
        out.insert(out.end(), c.begin(), c.end());
    return out;
}

// Declared with the format attribute so calls are checked like printf, with argument 1 as the
// format.
static std::string fmt(const char *f, ...) __attribute__((format(printf, 1, 2)));
// printf into a std::string through a 512-byte stack buffer. vsnprintf truncates longer output and
// always terminates it, so the result is at most 511 characters.
static std::string fmt(const char *f, ...)
{
    char buf[512];
    va_list ap;
    va_start(ap, f);
    vsnprintf(buf, sizeof buf, f, ap);
    va_end(ap);
    return buf;
}

// Decimal text of a 64-bit value. It goes through unsigned long long so %llu matches the argument
// whatever uint64_t's underlying type is.
static std::string u64s(uint64_t v) { return fmt("%llu", (unsigned long long)v); }

// Renders an error as its number followed by the library's text in parentheses, so each failure
// message shows both the code and its meaning.
static std::string err_name(CborError e) { return fmt("%d (%s)", (int)e, cbor_error_string(e)); }

// ---------------------------------------------------------------- walkers

struct Walk {
    // First error that ended the walk, or CborNoError when the whole item was read.
    CborError err;
    long offset;        // next byte of the iterator the failing call wrote to; end offset on success
    std::string text;   // diagnostic-like rendering of what was read
};

// Reads a string at *it chunk by chunk and renders it; cross-checks
// cbor_value_calculate_string_length and _cbor_value_copy_string against the
// chunks. On return *it is where _cbor_value_finish_string_iteration left it.
static CborError walk_string(CborValue *it, std::string &o, const char *ctx)
{
    // Taken while the iterator still stands on the string head. After the chunk loop and finish,
    // it stands on whatever follows.
    const bool text = cbor_value_is_text_string(it);
    // Indefinite strings are read as a sequence of chunks ended by a break, and have no declared
    // length.
    const bool indefinite = !cbor_value_is_length_known(it);
    size_t declared = 0;
    // An indefinite string must answer UnknownLength. A definite one must succeed, and declared
    // then holds its head's length for the one-chunk check below.
    CborError le = cbor_value_get_string_length(it, &declared);
    invariant(le == (indefinite ? CborErrorUnknownLength : CborNoError), ctx, "get_string_length gave %s",
          err_name(le).c_str());

    // Saved head position. It lets the test confirm that calculate_string_length doesn't move the
    // iterator, and gives copy_string the same starting point the chunk walk had.
    const CborValue before = *it;
    // A sentinel no real content size can equal, so the comparison after the loop catches a call
    // that never writes the length. Even when the only error is in the head after the string, the
    // length must still be written.
    size_t calc_len = (size_t)-1;
    const CborError calc_err = cbor_value_calculate_string_length(it, &calc_len);
    // The comparison covers only ptr and flags: those are what a call that read ahead would have
    // changed.
    invariant(it->ptr == before.ptr && it->flags == before.flags, ctx, "calculate_string_length moved the iterator");

    std::string content;
    std::vector<std::string> chunks;
    // Enters the chunk sequence. Its result is checked but not used to stop, so the loop below
    // still reports any later error.
    CborError err = _cbor_value_begin_string_iteration(it);
    invariant(err == CborNoError, ctx, "begin_string_iteration gave %s", err_name(err).c_str());
    for (;;) {
        const void *p = NULL;
        size_t n = 0;
        // Passing it as both source and next moves past each chunk in place. NoMoreStringChunks is
        // the normal end and leaves both outputs unwritten.
        err = _cbor_value_get_string_chunk(it, &p, &n, it);
        if (err == CborErrorNoMoreStringChunks)
            break;
        // An error inside the string, such as a truncated chunk or a chunk of the wrong kind, must
        // match calculate_string_length's. The walk returns at once, with *it where the failing
        // chunk call left it; the tables' offsets are taken from there.
        if (err != CborNoError) {
            invariant(calc_err == err, ctx, "calculate_string_length gave %s, chunks %s", err_name(calc_err).c_str(),
                  err_name(err).c_str());
            return err;
        }
        // Chunks are kept separately for the rendering; content is their concatenation, used for
        // the length and copy checks.
        chunks.push_back(std::string((const char *)p, n));
        content += chunks.back();
    }
    // A definite string always comes back as exactly one chunk of its declared length, e.g. "63 61
    // 62 63" as one chunk "abc" declared as 3.
    if (!indefinite)
        invariant(chunks.size() == 1 && content.size() == declared, ctx, "definite string gave %zu chunks",
              chunks.size());
    // Finish moves past an indefinite string's break and decodes the next head. An error here can
    // therefore come from the item after the string, e.g. 1c following it in an array, and
    // calculate_string_length must report the very same code.
    err = _cbor_value_finish_string_iteration(it);
    invariant(calc_err == err, ctx, "calculate_string_length gave %s, walk %s", err_name(calc_err).c_str(),
          err_name(err).c_str());
    // Reached on success and on an error after the string alike, so the length must be right in
    // both cases.
    invariant(calc_len == content.size(), ctx, "calculate_string_length gave %zu, chunks hold %zu", calc_len,
          content.size());

    // copy into a block of exactly length + 1 bytes: whole content and a NUL
    size_t cap = content.size() + 1;
    // Exactly content + 1 bytes, so the sanitizer catches a copy that writes past the terminating
    // NUL.
    char *buf = (char *)malloc(cap);
    size_t buflen = cap;
    CborValue next;
    // Copies from the saved head, not from *it, which finish_string_iteration has already moved
    // past the string.
    CborError copy_err = _cbor_value_copy_string(&before, buf, &buflen, &next);
    // copy_string must end in the same code as the chunk walk, including an error taken from the
    // head after the string.
    invariant(copy_err == err, ctx, "copy_string gave %s, walk %s", err_name(copy_err).c_str(), err_name(err).c_str());
    // With one spare byte offered, buflen must come back as the content length without the NUL,
    // and the NUL must be written right after the bytes.
    invariant(buflen == content.size() && memcmp(buf, content.data(), content.size()) == 0 && buf[content.size()] == 0,
          ctx, "copy_string copied %zu bytes", buflen);
    // next must land where finish_string_iteration left *it, compared by position, remaining count
    // and decoded type.
    invariant(next.ptr == it->ptr && next.remaining == it->remaining && next.type == it->type, ctx,
          "copy_string left next elsewhere than finish_string_iteration");
    free(buf);

    // Each chunk is rendered on its own and joined with ", ". Text chunks are quoted, showing
    // bytes outside printable ASCII, '"' and '\\' as \xNN; byte chunks appear as h'...' in
    // lowercase hex.
    std::string shown;
    for (size_t i = 0; i < chunks.size(); ++i) {
        if (i)
            shown += ", ";
        if (text) {
            shown += '"';
            for (unsigned char c : chunks[i])
                shown += (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') ? std::string(1, (char)c) : fmt("\\x%02x", c);
            shown += '"';
        } else {
            shown += "h'";
            for (unsigned char c : chunks[i])
                shown += fmt("%02x", c);
            shown += "'";
        }
    }
    // Only indefinite strings get the "(_ ...)" wrapper, even with no chunks: "5f ff" renders as
    // "(_ )", and "7f 61 61 60 62 62 63 ff" as (_ "a", "", "bc").
    o += indefinite ? "(_ " + shown + ")" : shown;
    // The finish result. On an error from the following head, the string's rendering has already
    // been appended.
    return err;
}

// Walks the first item with the iteration calls and an explicit stack,
// rendering it in a diagnostic-like notation and checking the counting
// rules of the iterator as it goes.
static Walk walk(const Buf &b, const char *ctx)
{
    // The -1 offset is overwritten on every return path, with either an error position or the end
    // offset.
    Walk r = {CborNoError, -1, ""};
    CborParser parser;
    CborValue top;
    // When init fails it has still pointed top at the input start (test_init checks this), so that
    // position is reported as the error offset.
    CborError err = cbor_parser_init(b.p, b.n, 0, &parser, &top);
    if (err != CborNoError) {
        r.err = err;
        // For init failures the offset is therefore always 0, as in the malformed cases "18" and
        // "1c".
        r.offset = b.off(&top);
        return r;
    }
    // The top level counts as a sequence of one item: after it, at_end must be true whatever bytes
    // follow.
    invariant(top.remaining == 1, ctx, "top level starts with remaining %u", top.remaining);

    // One open container: its inner iterator, whether it is a map, whether it is indefinite, its
    // declared length, and the items read so far (keys and values counted separately). tags
    // records how many tags preceded it, so their closing parentheses can follow its closing
    // bracket.
    struct Frame {
        CborValue it;
        bool map;
        bool indefinite;
        uint64_t declared;
        uint64_t count;
        int tags;
    };
    // An explicit stack rather than recursion, so depth is limited only by memory; test_nesting
    // walks 1025 levels this way.
    std::vector<Frame> st;
    std::string &o = r.text;
    for (;;) {
        // The innermost open container's iterator, or the top-level one when nothing is open.
        CborValue *cur = st.empty() ? &top : &st.back().it;
        // An open container that is finished: pop it, check its count and leave it. The top level
        // is never on the stack; its end is handled by the st.empty() break below.
        if (!st.empty() && cbor_value_at_end(cur)) {
            // Copied before pop_back, because leave_container needs the finished inner iterator
            // after the frame is gone.
            Frame f = st.back();
            st.pop_back();
            CborValue *parent = st.empty() ? &top : &st.back().it;
            // An exhausted iterator must report the invalid type, so nothing can take it for one
            // more item.
            invariant(f.it.type == CborInvalidType, ctx, "at-end iterator has type 0x%02x", f.it.type);
            // A definite map of n pairs yields 2n items, e.g. "a2 ..." must have counted 4.
            // Indefinite containers have no declared count to compare.
            if (!f.indefinite)
                invariant(f.count == (f.map ? 2 * f.declared : f.declared), ctx, "container of %llu read %llu elements",
                      (unsigned long long)f.declared, (unsigned long long)f.count);
            o += f.map ? "}" : "]";
            // Moves the parent past the container (consuming the break of an indefinite one) and
            // decodes the parent's next head. An error here therefore belongs to the parent and is
            // reported at its position.
            err = cbor_value_leave_container(parent, &f.it);
            if (err != CborNoError) {
                r.err = err;
                r.offset = b.off(parent);
                return r;
            }
            // Closes the tags that wrapped the container, e.g. "1({})" for a tagged empty map.
            o.append((size_t)f.tags, ')');
        } else {
            // A separator goes before every item except the first. In a map an odd count means a
            // key was just written, so ": " follows; otherwise ", ". For {"a": 1, "b": ...},
            // counts 1 and 3 get ": " and count 2 gets ", ".
            if (!st.empty() && st.back().count > 0)
                o += (st.back().map && st.back().count % 2) ? ": " : ", ";
            int tags = 0;
            // Tags are rendered as "N(" and stepped over one by one. They belong to the item that
            // follows, so they neither count as items nor flip a map between key and value.
            while (cbor_value_is_tag(cur)) {
                CborTag t;
                cbor_value_get_tag(cur, &t);
                o += u64s(t) + "(";
                // The count before stepping, for the check that a tag head leaves the container's
                // item count unchanged.
                const uint32_t before = cur->remaining;
                // On a tag, advance_fixed moves only past the tag head and decodes the next one. A
                // tag ending the input therefore fails here, e.g. "c1" with UnexpectedEOF at
                // offset 1.
                err = cbor_value_advance_fixed(cur);
                if (err != CborNoError) {
                    r.err = err;
                    r.offset = b.off(cur);
                    return r;
                }
                invariant(cur->remaining == before, ctx, "a tag changed the element count");
                ++tags;
            }
            // The container's own tags are already written; its frame takes their count so the
            // closing parentheses come after "]" or "}".
            if (cbor_value_is_container(cur)) {
                Frame f;
                f.map = cbor_value_is_map(cur);
                f.indefinite = !cbor_value_is_length_known(cur);
                f.count = 0;
                f.tags = tags;
                size_t n = 0;
                // Lengths are read before entering. Indefinite containers must answer
                // UnknownLength; a definite one's n becomes declared.
                CborError le = f.map ? cbor_value_get_map_length(cur, &n) : cbor_value_get_array_length(cur, &n);
                invariant(le == (f.indefinite ? CborErrorUnknownLength : CborNoError), ctx, "container length gave %s",
                      err_name(le).c_str());
                f.declared = n;
                o += f.map ? "{" : "[";
                if (f.indefinite)
                    o += "_ ";
                // enter_container takes its source as const. The byte comparison checks it is
                // unchanged, even when entering fails.
                const CborValue saved = *cur;
                err = cbor_value_enter_container(cur, &f.it);
                invariant(memcmp(&saved, cur, sizeof saved) == 0, ctx, "enter_container modified its source");
                // The check above runs before the error return, so a failed enter that altered its
                // source is still reported.
                if (err != CborNoError) {
                    r.err = err;
                    // The error is reported at the inner iterator, which stands past the
                    // container's head, e.g. "81" fails with UnexpectedEOF at 1.
                    r.offset = b.off(&f.it);
                    return r;
                }
                // Right after entering, only an empty container may be at its end. A non-empty
                // definite one must count its items (2n for maps); an indefinite one must hold the
                // UINT32_MAX sentinel instead of a count.
                if (cbor_value_at_end(&f.it))
                    invariant(f.indefinite || n == 0, ctx, "entered a non-empty container at its end");
                else if (f.indefinite)
                    invariant(f.it.remaining == UINT32_MAX, ctx, "indefinite container counts %u", f.it.remaining);
                else
                    invariant(f.it.remaining == (f.map ? 2 * n : n), ctx, "container of %zu counts %u", n,
                          f.it.remaining);
                st.push_back(f);
                // No count increment here: the container is counted in its parent when it is left,
                // at the bottom of the loop.
                continue;
            }
            if (cbor_value_is_byte_string(cur) || cbor_value_is_text_string(cur)) {
                // walk_string leaves cur after the string and returns the finish result, so its
                // errors flow into the common error return below.
                err = walk_string(cur, o, ctx);
            } else {
                uint64_t n = 0;
                switch (cbor_value_get_type(cur)) {
                case CborIntegerType: {
                    // The raw integer is the encoded argument, not the value: a negative integer
                    // with argument n stands for -1 - n.
                    cbor_value_get_raw_integer(cur, &n);
                    int64_t v = 0;
                    CborError ie = cbor_value_get_int64_checked(cur, &v);
                    // int64_checked must refuse arguments above INT64_MAX and otherwise give n or
                    // -1 - n. For example, "3b 7f ff*7" has n = INT64_MAX and must give INT64_MIN.
                    if (n > (uint64_t)INT64_MAX)
                        invariant(ie == CborErrorDataTooLarge, ctx, "int64_checked accepted %llu", (unsigned long long)n);
                    else
                        invariant(ie == CborNoError && v == (cbor_value_is_negative_integer(cur) ? -1 - (int64_t)n : (int64_t)n),
                              ctx, "int64_checked gave %lld", (long long)v);
                    if (cbor_value_is_unsigned_integer(cur))
                        o += u64s(n);
                    else
                        o += n == UINT64_MAX ? "-18446744073709551616" : "-" + u64s(n + 1);
                    break;
                }
                case CborSimpleType: {
                    uint8_t s;
                    cbor_value_get_simple_type(cur, &s);
                    o += fmt("simple(%u)", s);
                    break;
                }
                case CborBooleanType: {
                    bool v;
                    cbor_value_get_boolean(cur, &v);
                    o += v ? "true" : "false";
                    break;
                }
                case CborNullType: o += "null"; break;
                case CborUndefinedType: o += "undefined"; break;
                // Floats are rendered as their raw bits, so NaN payloads and signed zeros compare
                // exactly in the expected texts, e.g. "f9:7e01".
                case CborHalfFloatType: {
                    uint16_t h;
                    cbor_value_get_half_float(cur, &h);
                    o += fmt("f9:%04x", h);
                    break;
                }
                case CborFloatType: {
                    float f;
                    uint32_t bits;
                    cbor_value_get_float(cur, &f);
                    memcpy(&bits, &f, 4);
                    o += fmt("fa:%08x", bits);
                    break;
                }
                case CborDoubleType: {
                    double d;
                    uint64_t bits;
                    cbor_value_get_double(cur, &d);
                    memcpy(&bits, &d, 8);
                    o += fmt("fb:%016llx", (unsigned long long)bits);
                    break;
                }
                default:
                    // A type with no rendering fails the invariant, but the walk still advances
                    // over it so the rest of the item is checked.
                    invariant(false, ctx, "unexpected type 0x%02x", cur->type);
                    break;
                }
                // Moves past the scalar and decodes the next head, so an error in the following
                // item is reported here, at cur's position.
                err = cbor_value_advance_fixed(cur);
            }
            // Shared error return for strings and scalars. The offset is where cur stopped, e.g. 2
            // for "82 00 1c", on the bad head.
            if (err != CborNoError) {
                r.err = err;
                r.offset = b.off(cur);
                return r;
            }
            // Closing parentheses for the item's tags, e.g. "1(2(1))" for "c1 c2 01".
            o.append((size_t)tags, ')');
        }
        // With no container open, the single top-level item is done; otherwise the item just read
        // counts toward the innermost container.
        if (st.empty())
            break;
        st.back().count++;
    }
    // After its one item, the top iterator must be at its end whatever bytes follow: "00 01"
    // renders "0" and ends at offset 1.
    invariant(cbor_value_at_end(&top) && top.type == CborInvalidType, ctx, "top level not at end after its item");
    // Success offset: the byte just past the item, compared with advance_all's in test_iteration.
    r.offset = b.off(&top);
    return r;
}

// Steps over the first item with cbor_value_advance only (a tag first, then
// its content).
static CborError advance_all(const Buf &b, long *offset)
{
    // cbor_value_advance skips a whole container but moves only past a tag's head (checked in
    // test_stepping). The loop therefore runs once per tag and once for the content that ends the
    // item.
    CborParser parser;
    CborValue it;
    CborError err = cbor_parser_init(b.p, b.n, 0, &parser, &it);
    // For the top level, at_end becomes true after its single item, so trailing bytes are never
    // read.
    while (err == CborNoError && !cbor_value_at_end(&it))
        err = cbor_value_advance(&it);
    *offset = b.off(&it);
    return err;
}

// With `sized`, the frames are sized from the input and on the heap, so that
// the sanitizer sees a frame used beyond the size promised.
static CborError validate_bytes(const Buf &b, uint32_t flags, bool sized = false)
{
    // The same init as the walk, so an init error is reported identically by all three readers.
    CborParser parser;
    CborValue it;
    CborError err = cbor_parser_init(b.p, b.n, 0, &parser, &it);
    if (err != CborNoError)
        return err;
    // Default path: cbor_value_validate supplies its own frames.
    if (!sized)
        return cbor_value_validate(&it, flags);
    // The vector holds exactly the number of frames the input was measured to need, on the heap.
    // test_nesting compares this path's result with the default path for every depth.
    std::vector<vx_val_frame> frames(vx_cbor_validate_frames_needed(&it));
    return vx_cbor_validate_with(&it, flags, frames.data());
}

// ---------------------------------------------------------------- tests

// Well-formed items: the rendering, and the end offset of the walk.
static void test_iteration()
{
    // Each case pairs an input with walk's expected rendering. Trailing bytes after the item are
    // allowed and are never rendered.
    static const struct {
        const char *hex;
        const char *text;
    } cases[] = {
        {"00", "0"},
        {"17", "23"},
        {"18 18", "24"},
        {"19 01 00", "256"},
        {"1a 00 01 00 00", "65536"},
        {"1b 00 00 00 01 00 00 00 00", "4294967296"},
        {"1b ff*8", "18446744073709551615"},
        {"20", "-1"},
        {"39 01 00", "-257"},
        {"3b 7f ff*7", "-9223372036854775808"},
        {"3b ff*8", "-18446744073709551616"},
        {"40", "h''"},
        {"43 01 02 03", "h'010203'"},
        {"60", "\"\""},
        {"63 61 62 63", "\"abc\""},
        {"78 03 61 62 63", "\"abc\""},
        {"5f ff", "(_ )"},
        {"5f 40 41 61 40 ff", "(_ h'', h'61', h'')"},
        {"7f 61 61 60 62 62 63 ff", "(_ \"a\", \"\", \"bc\")"},
        {"80", "[]"},
        {"a0", "{}"},
        {"9f ff", "[_ ]"},
        {"bf ff", "{_ }"},
        {"9f 01 ff", "[_ 1]"},
        {"83 01 82 02 03 9f 04 ff", "[1, [2, 3], [_ 4]]"},
        {"a2 61 61 01 61 62 82 02 03", "{\"a\": 1, \"b\": [2, 3]}"},
        {"bf 01 9f ff c1 a0 bf ff ff", "{_ 1: [_ ], 1({}): {_ }}"},
        {"bf c1 00 c2 01 ff", "{_ 1(0): 2(1)}"},
        {"84 80 a0 9f ff bf ff", "[[], {}, [_ ], {_ }]"},
        {"9f 80 9f 9f ff ff a0 ff", "[_ [], [_ [_ ]], {}]"},
        {"c1 c2 01", "1(2(1))"},
        {"d9 d9 f7 82 c1 01 9f c2 40 ff", "55799([1(1), [_ 2(h'')]])"},
        {"db ff*8 00", "18446744073709551615(0)"},
        {"d8 20 63 61 62 63", "32(\"abc\")"},
        {"c1 5f 41 61 ff", "1((_ h'61'))"},
        {"f4", "false"},
        {"f5", "true"},
        {"f6", "null"},
        {"f7", "undefined"},
        {"e0", "simple(0)"},
        {"f3", "simple(19)"},
        {"f8 20", "simple(32)"},
        {"f8 ff", "simple(255)"},
        {"f9 3c 00", "f9:3c00"},
        {"f9 7e 01", "f9:7e01"},
        {"fa 3f 80 00 00", "fa:3f800000"},
        {"fa 7f c0 00 01", "fa:7fc00001"},
        {"fb 3f f0 00 00 00 00 00 01", "fb:3ff0000000000001"},
        {"a1 81 f6 bf 61 78 f5 ff", "{[null]: {_ \"x\": true}}"},
        {"00 01", "0"},   // the item only; trailing bytes are never looked at
        {"81 00 ff", "[0]"},
    };
    // Each input is checked three ways: the rendering and error of the walk, that
    // cbor_value_advance stops at the walk's end offset, and that validate with no flags accepts
    // it.
    for (const auto &c : cases) {
        std::vector<uint8_t> v = hex(c.hex);
        Buf b(v);
        // The hex string itself serves as the context, so a failure names its input.
        Walk w = walk(b, c.hex);
        check(w.err == CborNoError && w.text == c.text, c.hex, "walk gave %s \"%s\", want \"%s\"",
              err_name(w.err).c_str(), w.text.c_str(), c.text);
        // the item ends where the trailing bytes (if any) begin
        long adv_off = -1;
        // For "00 01", advance and walk must both stop at offset 1, leaving the trailing byte.
        CborError ae = advance_all(b, &adv_off);
        check(ae == CborNoError && adv_off == w.offset, c.hex, "advance gave %s ending at %ld, walk ended at %ld",
              err_name(ae).c_str(), adv_off, w.offset);
        // No flags, so only well-formedness is judged; canonical and other rules are covered in
        // test_validate_flags.
        CborError ve = validate_bytes(b, 0);
        check(ve == CborNoError, c.hex, "validate gave %s", err_name(ve).c_str());
    }
}

// Malformed input: the code, and where the iterator that reported it stands.
// The walk, cbor_value_advance and cbor_value_validate must all agree.
static void test_malformed()
{
    // offset is where the walk's reporting iterator stands. The other two readers are compared on
    // the code only.
    static const struct {
        const char *hex;
        CborError err;
        long offset;
    } cases[] = {
        {"", CborErrorUnexpectedEOF, 0},
        // truncated heads
        {"18", CborErrorUnexpectedEOF, 0},
        {"19 01", CborErrorUnexpectedEOF, 0},
        {"3a 00 00 00", CborErrorUnexpectedEOF, 0},
        {"81 1b 01 02 03 04 05 06 07", CborErrorUnexpectedEOF, 1},
        {"f8", CborErrorUnexpectedEOF, 0},
        {"81 f9 00", CborErrorUnexpectedEOF, 1},
        {"fa 00 00 00", CborErrorUnexpectedEOF, 0},
        {"fb 00*7", CborErrorUnexpectedEOF, 0},
        {"d9 01", CborErrorUnexpectedEOF, 0},
        // truncated payloads: reported past the head whose payload is missing
        {"62 61", CborErrorUnexpectedEOF, 1},
        {"81 42 7a", CborErrorUnexpectedEOF, 2},
        {"5b ff*8", CborErrorUnexpectedEOF, 9},
        {"7a ff ff ff ff 00", CborErrorUnexpectedEOF, 5},
        {"5b 00 00 00 00 00 00 00 02 01", CborErrorUnexpectedEOF, 9},
        {"7f 78", CborErrorUnexpectedEOF, 1},
        {"7f 62 61", CborErrorUnexpectedEOF, 2},
        {"7f 61 61", CborErrorUnexpectedEOF, 3},
        {"5f 5b ff*8", CborErrorUnexpectedEOF, 10},
        // containers ending early
        {"82 01", CborErrorUnexpectedEOF, 2},
        {"a1 01", CborErrorUnexpectedEOF, 2},
        {"a1 00", CborErrorUnexpectedEOF, 2},
        {"9f 01", CborErrorUnexpectedEOF, 2},
        {"9f", CborErrorUnexpectedEOF, 1},
        {"bf", CborErrorUnexpectedEOF, 1},
        {"5f", CborErrorUnexpectedEOF, 1},
        {"7f", CborErrorUnexpectedEOF, 1},
        {"81", CborErrorUnexpectedEOF, 1},
        {"9a ff ff ff fe", CborErrorUnexpectedEOF, 5},
        {"ba 7f ff ff ff", CborErrorUnexpectedEOF, 5},
        // tags with nothing after them
        {"c1", CborErrorUnexpectedEOF, 1},
        {"81 c1", CborErrorUnexpectedEOF, 2},
        // reserved additional information
        {"1c", CborErrorIllegalNumber, 0},
        {"3d", CborErrorIllegalNumber, 0},
        {"5e", CborErrorIllegalNumber, 0},
        {"7c", CborErrorIllegalNumber, 0},
        {"9d", CborErrorIllegalNumber, 0},
        {"be", CborErrorIllegalNumber, 0},
        {"dc", CborErrorIllegalNumber, 0},
        {"fc", CborErrorUnknownType, 0},
        {"fd", CborErrorUnknownType, 0},
        {"fe", CborErrorUnknownType, 0},
        {"81 fe", CborErrorUnknownType, 1},
        {"1f", CborErrorIllegalNumber, 0},
        {"3f", CborErrorIllegalNumber, 0},
        {"df", CborErrorIllegalNumber, 0},
        {"81 1c", CborErrorIllegalNumber, 1},
        {"9f 1c", CborErrorIllegalNumber, 1},
        {"82 00 1c", CborErrorIllegalNumber, 2},
        {"c1 1c", CborErrorIllegalNumber, 1},
        // misplaced breaks
        {"ff", CborErrorUnexpectedBreak, 0},
        {"81 ff", CborErrorUnexpectedBreak, 1},
        {"a1 00 ff", CborErrorUnexpectedBreak, 2},
        {"82 00 ff", CborErrorUnexpectedBreak, 2},
        {"bf 00 ff", CborErrorUnexpectedBreak, 2},
        {"bf 00 00 01 ff", CborErrorUnexpectedBreak, 4},
        {"bf 80 ff", CborErrorUnexpectedBreak, 2},
        {"bf 9f ff ff", CborErrorUnexpectedBreak, 3},
        {"bf 5f ff ff", CborErrorUnexpectedBreak, 3},
        {"9f c1 ff", CborErrorUnexpectedBreak, 2},
        {"bf 00 c0 ff", CborErrorUnexpectedBreak, 3},
        {"bf c0 ff", CborErrorUnexpectedBreak, 2},
        {"c1 ff", CborErrorUnexpectedBreak, 1},
        {"c1 c2 ff", CborErrorUnexpectedBreak, 2},
        // simple values below 32 in two bytes
        {"f8 00", CborErrorIllegalSimpleType, 0},
        {"f8 1f", CborErrorIllegalSimpleType, 0},
        {"81 f8 18", CborErrorIllegalSimpleType, 1},
        // chunks of the wrong kind
        {"5f 61 61 ff", CborErrorIllegalType, 1},
        {"7f 41 61 ff", CborErrorIllegalType, 1},
        {"7f 00 ff", CborErrorIllegalType, 1},
        {"7f c0 60 ff", CborErrorIllegalType, 1},
        {"5f 3f ff", CborErrorIllegalType, 1},
        {"5f 80 ff", CborErrorIllegalType, 1},
        {"5f f6 ff", CborErrorIllegalType, 1},
        {"5f 41 61 00 ff", CborErrorIllegalType, 3},
        {"5f 5f ff ff", CborErrorIllegalNumber, 1},
        {"7f 7f ff ff", CborErrorIllegalNumber, 1},
        {"5f 5c ff", CborErrorIllegalNumber, 1},
        // counts this layer cannot represent
        {"9a ff ff ff ff", CborErrorDataTooLarge, 0},
        {"9b 00 00 00 01 00 00 00 00", CborErrorDataTooLarge, 0},
        {"ba 80 00 00 00", CborErrorDataTooLarge, 0},
        {"bb ff*8", CborErrorDataTooLarge, 0},
        {"82 00 9a ff ff ff ff", CborErrorDataTooLarge, 2},
    };
    for (const auto &c : cases) {
        std::vector<uint8_t> v = hex(c.hex);
        Buf b(v);
        // The walk must give the exact code and offset from the table.
        Walk w = walk(b, c.hex);
        check(w.err == c.err && w.offset == c.offset, c.hex, "walk gave %s at %ld, want %s at %ld",
              err_name(w.err).c_str(), w.offset, err_name(c.err).c_str(), c.offset);
        // adv_off is filled but not compared, since advance and the walk may stop in different
        // places for the same error.
        long adv_off;
        CborError ae = advance_all(b, &adv_off);
        check(ae == c.err, c.hex, "advance gave %s, want %s", err_name(ae).c_str(), err_name(c.err).c_str());
        CborError ve = validate_bytes(b, 0);
        check(ve == c.err, c.hex, "validate gave %s, want %s", err_name(ve).c_str(), err_name(c.err).c_str());
    }
}

// What cbor_parser_init leaves behind, including its type on failure.
static void test_init()
{
    // type is the raw type byte init leaves in the iterator. It is compared whether init succeeded
    // or not.
    static const struct {
        const char *hex;
        CborError err;
        uint8_t type;
    } cases[] = {
        {"", CborErrorUnexpectedEOF, 0xff},
        {"1c", CborErrorIllegalNumber, 0x00},
        {"3c", CborErrorIllegalNumber, 0x20},
        {"fc", CborErrorUnknownType, 0xe0},
        {"ff", CborErrorUnexpectedBreak, 0xe0},
        {"18", CborErrorUnexpectedEOF, 0x00},
        {"f8 00", CborErrorIllegalSimpleType, 0xff},
        {"62 61", CborNoError, CborTextStringType},   // payload is not looked at
        {"9b 00 00 00 01 00 00 00 00", CborNoError, CborArrayType},
        {"f4", CborNoError, CborBooleanType},
        {"f5", CborNoError, CborBooleanType},
        {"20", CborNoError, CborIntegerType},
    };
    for (const auto &c : cases) {
        std::vector<uint8_t> v = hex(c.hex);
        Buf b(v);
        CborParser parser;
        CborValue it;
        // Whatever the result, init must leave ptr at the input start and remaining at 1. For "62
        // 61" it succeeds, because the missing payload is not read.
        CborError err = cbor_parser_init(b.p, b.n, 0, &parser, &it);
        check(err == c.err && it.type == c.type && it.ptr == b.p && it.remaining == 1, c.hex,
              "init gave %s type 0x%02x", err_name(err).c_str(), it.type);
    }

    // declared lengths are reported without limit; only entering refuses them
    std::vector<uint8_t> v = hex("9b 00 00 00 01 00 00 00 00");
    Buf b(v);
    CborParser parser;
    CborValue it, inner;
    cbor_parser_init(b.p, b.n, 0, &parser, &it);
    size_t n = 0;
    // 2^32 doesn't fit the library's item counter, yet the length call must still report it
    // exactly.
    CborError err = cbor_value_get_array_length(&it, &n);
    check(err == CborNoError && n == 4294967296u, "9b 2^32", "array length gave %s %zu", err_name(err).c_str(), n);
    err = cbor_value_enter_container(&it, &inner);
    // On refusal the inner iterator is left at the input start, offset 0.
    check(err == CborErrorDataTooLarge && inner.ptr == b.p, "9b 2^32", "enter gave %s", err_name(err).c_str());

    std::vector<uint8_t> m = hex("bb 00 00 00 00 80 00 00 00");
    Buf bm(m);
    cbor_parser_init(bm.p, bm.n, 0, &parser, &it);
    err = cbor_value_get_map_length(&it, &n);
    // 2^31 pairs would be 2^32 keys and values. The length call still reports 2^31, but entering
    // must refuse, as it did for the array of 2^32.
    check(err == CborNoError && n == 0x80000000u, "bb 2^31", "map length gave %s %zu", err_name(err).c_str(), n);
    err = cbor_value_enter_container(&it, &inner);
    check(err == CborErrorDataTooLarge, "bb 2^31", "enter gave %s", err_name(err).c_str());
}

// Stepping rules: tags inside an element, advancing at the end, skip_tag,
// remaining counts, leave_container.
static void test_stepping()
{
    CborParser parser;
    CborValue it, inner;
    CborError err;

    {   // advance over a tag skips only its head
        std::vector<uint8_t> v = hex("c1 01");
        Buf b(v);
        cbor_parser_init(b.p, b.n, 0, &parser, &it);
        // The first advance stops after the one-byte tag head, on the integer at offset 1, with
        // the item not yet finished.
        err = cbor_value_advance(&it);
        check(err == CborNoError && cbor_value_is_integer(&it) && !cbor_value_at_end(&it) && b.off(&it) == 1, "c1 01",
              "advance over the tag gave %s", err_name(err).c_str());
        err = cbor_value_advance(&it);
        // After the content the top level is at its end, with the invalid type.
        check(err == CborNoError && cbor_value_at_end(&it) && cbor_value_get_type(&it) == CborInvalidType,
              "c1 01", "advance over the content gave %s", err_name(err).c_str());
        // Advancing an iterator already at its end is refused with AdvancePastEOF by both calls.
        err = cbor_value_advance(&it);
        check(err == CborErrorAdvancePastEOF, "c1 01", "advance at end gave %s", err_name(err).c_str());
        err = cbor_value_advance_fixed(&it);
        check(err == CborErrorAdvancePastEOF, "c1 01", "advance_fixed at end gave %s", err_name(err).c_str());
    }
    {   // skip_tag: long chains, no effect on other items, errors of the content
        // 3000 one-byte tags, then 01. A single skip_tag call must pass them all and land on the
        // integer at offset 3000.
        std::vector<uint8_t> v = repeat("c1", 3000, "01");
        Buf b(v);
        cbor_parser_init(b.p, b.n, 0, &parser, &it);
        err = cbor_value_skip_tag(&it);
        check(err == CborNoError && cbor_value_is_integer(&it) && b.off(&it) == 3000, "3000 tags",
              "skip_tag gave %s", err_name(err).c_str());
        CborValue copy = it;
        err = cbor_value_skip_tag(&it);
        // On an item that is not a tag, skip_tag changes nothing, checked byte for byte.
        check(err == CborNoError && memcmp(&copy, &it, sizeof it) == 0, "3000 tags", "skip_tag moved a non-tag");
        // Errors met while skipping tags: the input ends after the tag, a break stands where
        // content should be, and a bad head follows two tags.
        static const struct { const char *hex; CborError err; } tail[] = {
            {"c1", CborErrorUnexpectedEOF}, {"c1 ff", CborErrorUnexpectedBreak}, {"c1 c2 1c", CborErrorIllegalNumber}};
        for (const auto &t : tail) {
            std::vector<uint8_t> tv = hex(t.hex);
            Buf tb(tv);
            cbor_parser_init(tb.p, tb.n, 0, &parser, &it);
            err = cbor_value_skip_tag(&it);
            check(err == t.err, t.hex, "skip_tag gave %s", err_name(err).c_str());
        }
    }
    {   // counting: 2n for maps, a tag does not count nor flip key/value
        // A map of two pairs whose first key is tagged. The tag head is stepped like an item but
        // must leave remaining unchanged.
        std::vector<uint8_t> v = hex("a2 c1 01 02 03 04");
        Buf b(v);
        cbor_parser_init(b.p, b.n, 0, &parser, &it);
        cbor_value_enter_container(&it, &inner);
        // Step 0 is the tag head, with no decrement; then key 01, value 02, key 03 and value 04
        // count down, giving 4, 4, 3, 2, 1.
        const uint32_t expect[] = {4, 4, 3, 2, 1};
        for (int i = 0; i < 5; ++i) {
            check(inner.remaining == expect[i], "a2 c1 01 02 03 04", "step %d: remaining %u, want %u", i,
                  inner.remaining, expect[i]);
            cbor_value_advance_fixed(&inner);
        }
        check(cbor_value_at_end(&inner) && b.off(&inner) == 6, "a2 c1 01 02 03 04", "map not at end");
        // The map ends at offset 6, the input's end, and leave_container puts the outer iterator
        // there with nothing left.
        err = cbor_value_leave_container(&it, &inner);
        check(err == CborNoError && cbor_value_at_end(&it) && b.off(&it) == 6, "a2 c1 01 02 03 04",
              "leave gave %s", err_name(err).c_str());
    }
    {   // indefinite: the sentinel is never counted down; the break ends it
        std::vector<uint8_t> v = hex("9f 01 02 ff");
        Buf b(v);
        cbor_parser_init(b.p, b.n, 0, &parser, &it);
        cbor_value_enter_container(&it, &inner);
        // Indefinite containers start with the UINT32_MAX sentinel, and stepping an element must
        // not decrement it.
        check(inner.remaining == UINT32_MAX, "9f 01 02 ff", "remaining %u", inner.remaining);
        cbor_value_advance_fixed(&inner);
        check(inner.remaining == UINT32_MAX && !cbor_value_at_end(&inner), "9f 01 02 ff", "after 1: remaining %u",
              inner.remaining);
        // The second advance reads the break, so the array is at its end at offset 3, before the
        // break byte.
        err = cbor_value_advance_fixed(&inner);
        check(err == CborNoError && cbor_value_at_end(&inner) && b.off(&inner) == 3, "9f 01 02 ff",
              "the break did not end the array");
        // Past the break there is nothing more: AdvancePastEOF, as at the top level.
        err = cbor_value_advance_fixed(&inner);
        check(err == CborErrorAdvancePastEOF, "9f 01 02 ff", "advance past the break gave %s",
              err_name(err).c_str());
        // Leaving consumes the break and moves the parent to offset 4.
        err = cbor_value_leave_container(&it, &inner);
        check(err == CborNoError && b.off(&it) == 4 && cbor_value_at_end(&it), "9f 01 02 ff",
              "leave did not consume the break");
    }
    {   // empty containers: at the end at once; leave consumes the break only
        // for indefinite ones
        std::vector<uint8_t> v = hex("85 80 a0 9f ff bf ff 01");
        Buf b(v);
        cbor_parser_init(b.p, b.n, 0, &parser, &it);
        CborValue outer;
        // An outer array of five: four empty containers, then the integer 01.
        cbor_value_enter_container(&it, &outer);
        // Offsets after each leave: 80 and a0 are one byte each (offsets 2 and 3); 9f ff and bf ff
        // are two bytes each (5 and 7).
        const long after[] = {2, 3, 5, 7};
        for (int i = 0; i < 4; ++i) {
            err = cbor_value_enter_container(&outer, &inner);
            // Every empty container, definite or not, must be at its end right after entering.
            check(err == CborNoError && cbor_value_at_end(&inner) && inner.type == CborInvalidType, "85 80 a0 9f ff bf ff 01",
                  "empty container %d: enter gave %s, at_end %d", i, err_name(err).c_str(), cbor_value_at_end(&inner));
            err = cbor_value_leave_container(&outer, &inner);
            check(err == CborNoError && b.off(&outer) == after[i], "85 80 a0 9f ff bf ff 01",
                  "empty container %d: leave gave %s at %ld", i, err_name(err).c_str(), b.off(&outer));
        }
        // After four leaves the fifth element, 01, is current, with one item remaining.
        check(cbor_value_is_integer(&outer) && outer.remaining == 1, "85 80 a0 9f ff bf ff 01", "last element lost");
    }
    {   // enter's and leave's own errors come from the head they decode
        // With leave false, the error comes from entering the outer container. With leave true,
        // the inner empty container is entered and left, so the error comes from the head after
        // it. offset is checked on inner in both cases.
        static const struct { const char *hex; bool leave; CborError err; long offset; } cases[] = {
            {"81", false, CborErrorUnexpectedEOF, 1},
            {"81 ff", false, CborErrorUnexpectedBreak, 1},
            {"9f 1c", false, CborErrorIllegalNumber, 1},
            {"82 80 1c", true, CborErrorIllegalNumber, 2},
            {"82 9f ff ff", true, CborErrorUnexpectedBreak, 3},
            {"bf 80 ff", true, CborErrorUnexpectedBreak, 2},
            {"81 80 1c", true, CborNoError, 2},   // last element: nothing more is read
        };
        for (const auto &c : cases) {
            std::vector<uint8_t> v = hex(c.hex);
            Buf b(v);
            cbor_parser_init(b.p, b.n, 0, &parser, &it);
            err = cbor_value_enter_container(&it, &inner);
            // In both modes the offset is read from inner, the iterator that either failed to
            // enter or was moved by leave.
            CborValue *at = &inner;
            if (c.leave) {
                CborValue elem;
                check(err == CborNoError, c.hex, "enter gave %s", err_name(err).c_str());
                err = cbor_value_enter_container(&inner, &elem);
                check(err == CborNoError && cbor_value_at_end(&elem), c.hex, "inner enter gave %s",
                      err_name(err).c_str());
                err = cbor_value_leave_container(&inner, &elem);
            }
            check(err == c.err && b.off(at) == c.offset, c.hex, "gave %s at %ld", err_name(err).c_str(), b.off(at));
        }
    }
}

// Chunk iteration and the calls that read strings whole.
static void test_strings()
{
    CborParser parser;
    CborValue it, next;
    CborError err;
    const void *p;
    size_t n;

    {   // definite: one chunk, then 263 which writes neither pointer nor length
        // A definite string "abc" followed by the bad head 1c. Entering succeeds because only the
        // first element's head is decoded.
        std::vector<uint8_t> v = hex("82 63 61 62 63 1c");
        Buf b(v);
        cbor_parser_init(b.p, b.n, 0, &parser, &it);
        CborValue s;
        cbor_value_enter_container(&it, &s);
        _cbor_value_begin_string_iteration(&s);
        err = _cbor_value_get_string_chunk(&s, &p, &n, &s);
        // The chunk pointer aims into the input itself, at offset 2, past the array head and the
        // string head.
        check(err == CborNoError && n == 3 && p == b.p + 2, "82 63 61 62 63 1c", "chunk gave %s", err_name(err).c_str());
        // Sentinel values: NoMoreStringChunks must leave both outputs untouched.
        p = &n;
        n = 77;
        err = _cbor_value_get_string_chunk(&s, &p, &n, &s);
        check(err == CborErrorNoMoreStringChunks && p == &n && n == 77, "82 63 61 62 63 1c",
              "second chunk gave %s", err_name(err).c_str());
        // the string itself was fine; the next head is not, and only finish says so
        err = _cbor_value_finish_string_iteration(&s);
        // Finish stops at offset 5, on the bad head, as the position of the error.
        check(err == CborErrorIllegalNumber && b.off(&s) == 5, "82 63 61 62 63 1c", "finish gave %s",
              err_name(err).c_str());
    }
    {   // indefinite: every chunk, zero-length ones too; 263 leaves the
        // iterator on the break; next may be NULL
        std::vector<uint8_t> v = hex("5f 40 42 01 02 40 ff");
        Buf b(v);
        cbor_parser_init(b.p, b.n, 0, &parser, &it);
        _cbor_value_begin_string_iteration(&it);
        // Expected chunk lengths, zero-length chunks included: 40, then 42 01 02, then 40.
        const size_t lens[] = {0, 2, 0};
        for (int i = 0; i < 3; ++i) {
            // With next NULL the chunk is read but the iterator doesn't move, so the same chunk is
            // read again with &it.
            CborValue before = it;
            err = _cbor_value_get_string_chunk(&it, &p, &n, NULL);
            check(err == CborNoError && n == lens[i] && memcmp(&before, &it, sizeof it) == 0, "5f 40 42 01 02 40 ff",
                  "chunk %d with next NULL gave %s len %zu", i, err_name(err).c_str(), n);
            err = _cbor_value_get_string_chunk(&it, &p, &n, &it);
            check(err == CborNoError && n == lens[i], "5f 40 42 01 02 40 ff", "chunk %d gave %s len %zu", i,
                  err_name(err).c_str(), n);
        }
        err = _cbor_value_get_string_chunk(&it, &p, &n, &it);
        // When the chunks run out, the iterator stands on the break at offset 6; finish moves past
        // it to offset 7.
        check(err == CborErrorNoMoreStringChunks && b.off(&it) == 6, "5f 40 42 01 02 40 ff",
              "end of chunks gave %s at %ld", err_name(err).c_str(), b.off(&it));
        err = _cbor_value_finish_string_iteration(&it);
        check(err == CborNoError && cbor_value_at_end(&it) && b.off(&it) == 7, "5f 40 42 01 02 40 ff",
              "finish gave %s at %ld", err_name(err).c_str(), b.off(&it));
    }
    {   // without begin: a definite string has no chunk, an indefinite one
        // reads its own initial byte as a chunk
        static const struct { const char *hex; CborError err; } cases[] = {
            {"63 61 62 63", CborErrorNoMoreStringChunks}, {"7f 61 61 ff", CborErrorIllegalNumber}};
        for (const auto &c : cases) {
            std::vector<uint8_t> v = hex(c.hex);
            Buf b(v);
            cbor_parser_init(b.p, b.n, 0, &parser, &it);
            // Without begin, a definite string has no chunk to give, and an indefinite one reads
            // 7f as a chunk head and fails with IllegalNumber.
            err = _cbor_value_get_string_chunk(&it, &p, &n, &next);
            check(err == c.err, c.hex, "chunk without begin gave %s", err_name(err).c_str());
        }
    }
    {   // skip_read_string leaves the iterator where reading the chunks does
        // Each case enters an array whose first element is a definite string, reads that string
        // chunk by chunk to get the reference position and code, then checks skip_read_string
        // against them.
        static const char *cases[] = {"82 63 61 62 63 1c", "82 61 61 01", "81 61 61 1c",
                                      "9f 61 61 ff", "9f 61 61", "a1 61 61 01", "bf 61 61 ff",
                                      "9f 40 01 ff", "82 41 00 1c"};
        for (const char *c : cases) {
            std::vector<uint8_t> v = hex(c);
            Buf b(v);
            CborValue chunks, skipped;
            cbor_parser_init(b.p, b.n, 0, &parser, &it);
            cbor_value_enter_container(&it, &chunks);
            skipped = chunks;
            _cbor_value_begin_string_iteration(&chunks);
            const void *payload = NULL;
            // payload keeps the first chunk's pointer. The loop's final NoMoreStringChunks call
            // leaves n alone, so payload + n is the end of the string's bytes.
            err = _cbor_value_get_string_chunk(&chunks, &payload, &n, &chunks);
            while (_cbor_value_get_string_chunk(&chunks, &p, &n, &chunks) == CborNoError) {
            }
            // The code finish reports is the reference, e.g. IllegalNumber for "82 63 61 62 63 1c"
            // or UnexpectedEOF when the input ends after the string in "9f 61 61".
            CborError want = _cbor_value_finish_string_iteration(&chunks);
            err = cbor_value_skip_read_string(&skipped, (const uint8_t *) payload + n);
            // Both the code and every byte of the resulting iterator must match those of the chunk
            // walk.
            check(err == want && memcmp(&chunks, &skipped, sizeof skipped) == 0, c,
                  "skip_read_string gave %s, chunks %s", err_name(err).c_str(), err_name(want).c_str());
        }
        // only for a definite string, and only forwards within the input
        static const char *misuse[] = {"7f 61 61 ff", "01", "63 61 62 63"};
        for (int i = 0; i < 3; ++i) {
            std::vector<uint8_t> v = hex(misuse[i]);
            Buf b(v);
            cbor_parser_init(b.p, b.n, 0, &parser, &it);
            // Case 2 passes a pointer one past the end of the input; cases 0 and 1 pass an
            // in-range pointer, on an indefinite string and on an integer.
            err = cbor_value_skip_read_string(&it, i == 2 ? b.p + b.n + 1 : b.p + 1);
            check(err == CborErrorInternalError, misuse[i], "misuse gave %s", err_name(err).c_str());
        }
    }
    {   // calculate_string_length reports the head after the string
        // len is what the call writes even on error. It is 1 when the error lies in the head after
        // "a", and stays 0 when the string itself is cut short.
        static const struct { const char *hex; CborError err; size_t len; } cases[] = {
            {"82 61 61 1c", CborErrorIllegalNumber, 1},
            {"82 61 61 ff", CborErrorUnexpectedBreak, 1},
            {"9f 61 61", CborErrorUnexpectedEOF, 1},
            {"81 61 61 1c", CborNoError, 1},   // last element: nothing after it is read
            {"81 7f 62 61 62 60 61 63 ff 1c", CborNoError, 3},
            {"81 7f 62 61 62 60 61 63", CborErrorUnexpectedEOF, 0},
        };
        for (const auto &c : cases) {
            std::vector<uint8_t> v = hex(c.hex);
            Buf b(v);
            CborValue s;
            cbor_parser_init(b.p, b.n, 0, &parser, &it);
            cbor_value_enter_container(&it, &s);
            const CborValue before = s;
            size_t len = 0;
            err = cbor_value_calculate_string_length(&s, &len);
            // The source iterator must be unchanged in every case, success or not.
            check(err == c.err && len == c.len && memcmp(&before, &s, sizeof s) == 0, c.hex,
                  "calculate_string_length gave %s len %zu", err_name(err).c_str(), len);
        }
    }
}

static void test_copy_string()
{
    CborParser parser;
    CborValue it, next;
    CborError err;
    // A 16-byte buffer, refilled with '.' before each case so untouched bytes can be told from
    // written ones.
    char buf[16];

    static const struct {
        const char *hex;
        bool null_buffer;
        size_t capacity;
        CborError err;
        size_t total;        // *buflen afterwards
        const char *copied;  // expected buffer start: '.' untouched, '#' a NUL byte
        long next_offset;
    } cases[] = {
        {"63 61 62 63", false, 4, CborNoError, 3, "abc#.", 4},
        {"63 61 62 63", false, 3, CborNoError, 3, "abc.", 4},   // exact fit: no NUL
        {"63 61 62 63", false, 2, CborErrorOutOfMemory, 3, "....", 4},
        {"63 61 62 63", true, SIZE_MAX, CborNoError, 3, "....", 4},
        {"63 61 62 63", true, 2, CborErrorOutOfMemory, 3, "....", 4},
        {"60", false, 0, CborNoError, 0, "....", 1},
        {"60", false, 1, CborNoError, 0, "#...", 1},
        // whole chunks only, and nothing after the first that does not fit
        {"7f 62 61 62 63 63 64 65 61 66 ff", false, 4, CborErrorOutOfMemory, 6, "ab....", 11},
        {"7f 62 61 62 63 63 64 65 61 66 ff", false, 6, CborNoError, 6, "abcdef.", 11},
        {"7f 62 61 62 63 63 64 65 61 66 ff", false, 7, CborNoError, 6, "abcdef#", 11},
        {"7f ff", false, 2, CborNoError, 0, "#.", 2},
        // an error in the next head wins over OutOfMemory; the string is still copied
        {"82 63 61 62 63 1c", false, 2, CborErrorIllegalNumber, 3, "....", 5},
        {"82 63 61 62 63 1c", false, 4, CborErrorIllegalNumber, 3, "abc#", 5},
    };
    for (const auto &c : cases) {
        std::vector<uint8_t> v = hex(c.hex);
        Buf b(v);
        cbor_parser_init(b.p, b.n, 0, &parser, &it);
        // Inputs that start with an array are entered, so the string is the first element and a
        // head follows it.
        CborValue s = it;
        if (cbor_value_is_array(&it))
            cbor_value_enter_container(&it, &s);
        memset(buf, '.', sizeof buf);
        size_t buflen = c.capacity;
        const CborValue before = s;
        // In null-buffer mode only the length is computed, yet it is still weighed against
        // capacity: 3 bytes against capacity 2 gives OutOfMemory, while SIZE_MAX succeeds.
        err = _cbor_value_copy_string(&s, c.null_buffer ? NULL : buf, &buflen, &next);
        bool same = true;
        // Only as many bytes as the pattern has are compared. '#' stands for NUL and '.' for
        // untouched, so "abc#." for capacity 4 means "abc", a NUL, and byte 4 unchanged.
        for (size_t i = 0; c.copied[i]; ++i)
            same = same && buf[i] == (c.copied[i] == '#' ? '\0' : c.copied[i]);
        // buflen reports the full length, e.g. 6 for the chunked "abcdef" even when capacity 4 let
        // only the first chunk "ab" in.
        check(err == c.err && buflen == c.total && same && b.off(&next) == c.next_offset, c.hex,
              "capacity %zu: %s, buflen %zu, buffer \"%.8s\", next at %ld", c.capacity, err_name(err).c_str(), buflen,
              buf, b.off(&next));
        // The source must not move; only next advances.
        check(memcmp(&before, &s, sizeof s) == 0, c.hex, "copy_string moved its source");
    }

    // next may be NULL or the source itself
    std::vector<uint8_t> v = hex("82 62 61 62 01");
    Buf b(v);
    cbor_parser_init(b.p, b.n, 0, &parser, &it);
    CborValue s;
    cbor_value_enter_container(&it, &s);
    size_t buflen = sizeof buf;
    const CborValue before = s;
    // With next NULL the copy is made but nothing moves.
    err = _cbor_value_copy_string(&s, buf, &buflen, NULL);
    check(err == CborNoError && buflen == 2 && memcmp(&before, &s, sizeof s) == 0, "82 62 61 62 01",
          "copy with next NULL: %s", err_name(err).c_str());
    buflen = sizeof buf;
    // With next equal to the source, s moves onto the integer at offset 4, with one item left.
    err = _cbor_value_copy_string(&s, buf, &buflen, &s);
    check(err == CborNoError && cbor_value_is_integer(&s) && b.off(&s) == 4 && s.remaining == 1, "82 62 61 62 01",
          "copy in place: %s at %ld", err_name(err).c_str(), b.off(&s));

    // an error inside the string wins and leaves *buflen alone
    std::vector<uint8_t> w = hex("7f 61 61 00 ff");
    Buf bw(w);
    cbor_parser_init(bw.p, bw.n, 0, &parser, &it);
    buflen = 1;
    // The chunk 00 inside the indefinite string gives IllegalType, and buflen keeps the 1 it was
    // given instead of a length.
    err = _cbor_value_copy_string(&it, buf, &buflen, &next);
    check(err == CborErrorIllegalType && buflen == 1, "7f 61 61 00 ff", "copy gave %s buflen %zu",
          err_name(err).c_str(), buflen);
}

// cbor_value_validate with flags: (hex, flags, expected code).
static void test_validate_flags()
{
    // Short aliases for the flag bits used in the table. D needs a cast because
    // CborValidateCompleteData is the top bit, 0x80000000, as checked in test_accessors_and_texts.
    const uint32_t C = CborValidateCanonicalFormat;
    const uint32_t I = CborValidateShortestIntegrals;
    const uint32_t U = CborValidateUtf8;
    const uint32_t T = CborValidateTagUse;
    const uint32_t D = (uint32_t)CborValidateCompleteData;
    const uint32_t S = CborValidateStrictMode;
    static const struct {
        const char *hex;
        uint32_t flags;
        CborError err;
    } cases[] = {
        // shortest arguments, every kind of head (floats aside)
        {"17", C, CborNoError},
        {"18 17", C, CborErrorOverlongEncoding},
        {"18 18", C, CborNoError},
        {"38 00", C, CborErrorOverlongEncoding},
        {"19 00 ff", C, CborErrorOverlongEncoding},
        {"19 01 00", C, CborNoError},
        {"1a 00 00 ff ff", C, CborErrorOverlongEncoding},
        {"3a 00 01 00 00", C, CborNoError},
        {"1b 00 00 00 00 ff ff ff ff", C, CborErrorOverlongEncoding},
        {"1b 00 00 00 01 00 00 00 00", C, CborNoError},
        {"d8 01 00", C, CborErrorOverlongEncoding},
        {"d9 00 20 00", C, CborErrorOverlongEncoding},
        {"d8 20 00", C, CborNoError},
        {"98 01 00", C, CborErrorOverlongEncoding},
        {"b8 01 00 00", C, CborErrorOverlongEncoding},
        {"78 01 61", C, CborErrorOverlongEncoding},
        {"59 00 01 00", C, CborErrorOverlongEncoding},
        {"f8 20", C, CborNoError},
        {"82 00 18 01", C, CborErrorOverlongEncoding},
        {"5f 58 01 61 ff", I, CborErrorOverlongEncoding},   // a chunk's length
        {"5f 41 61 ff", I, CborNoError},
        {"18 01", 0, CborNoError},
        // indefinite lengths anywhere
        {"9f ff", C, CborErrorUnknownLength},
        {"bf ff", C, CborErrorUnknownLength},
        {"5f ff", C, CborErrorUnknownLength},
        {"7f ff", C, CborErrorUnknownLength},
        {"a1 7f ff 00", C, CborErrorUnknownLength},
        {"81 9f ff", C, CborErrorUnknownLength},
        {"5f 58 01 61 ff", C, CborErrorUnknownLength},   // reported before the chunks are read
        // half floats: any value, but the only NaN is 7e00
        {"f9 3c 00", C, CborNoError},
        {"f9 7c 00", C, CborNoError},
        {"f9 fc 00", C, CborNoError},
        {"f9 00 01", C, CborNoError},
        {"f9 7e 00", C, CborNoError},
        {"f9 7e 01", C, CborErrorImproperValue},
        {"f9 fe 00", C, CborErrorImproperValue},
        {"f9 7c 01", C, CborErrorImproperValue},
        {"f9 7e 01", 0, CborNoError},
        // floats: refused when a half holds the same value exactly
        {"fa 3f 80 00 00", C, CborErrorOverlongEncoding},   // 1.0
        {"fa 00 00 00 00", C, CborErrorOverlongEncoding},   // 0.0
        {"fa 80 00 00 00", C, CborErrorOverlongEncoding},   // -0.0
        {"fa 47 7f e0 00", C, CborErrorOverlongEncoding},   // 65504
        {"fa 33 80 00 00", C, CborErrorOverlongEncoding},   // 2^-24
        {"fa 34 40 00 00", C, CborErrorOverlongEncoding},   // 3 * 2^-24
        {"fa 38 7f c0 00", C, CborErrorOverlongEncoding},   // largest half subnormal
        {"fa 3f 80 20 00", C, CborErrorOverlongEncoding},   // 1 + 2^-10
        {"fa c7 7f e0 00", C, CborErrorOverlongEncoding},   // -65504
        {"fa 7f c0 00 00", C, CborErrorOverlongEncoding},   // NaN
        {"fa 7f 80 00 00", C, CborErrorOverlongEncoding},   // infinity
        {"fa 47 7f f0 00", C, CborNoError},                 // 65520
        {"fa 3f 80 10 00", C, CborNoError},                 // 1 + 2^-11
        {"fa 3d cc cc cd", C, CborNoError},                 // 0.1f
        {"fa 33 00 00 00", C, CborNoError},                 // 2^-25
        {"fa 33 c0 00 00", C, CborNoError},                 // 1.5 * 2^-24
        {"fa 00 00 00 01", C, CborNoError},                 // smallest float subnormal
        {"fa 3f 80 00 00", I, CborNoError},
        // doubles: refused when a float holds the same value exactly
        {"fb 3f f0 00 00 00 00 00 00", C, CborErrorOverlongEncoding},   // 1.0
        {"fb 3f f0 00 00 20 00 00 00", C, CborErrorOverlongEncoding},   // 1 + 2^-23
        {"fb 80 00 00 00 00 00 00 00", C, CborErrorOverlongEncoding},   // -0.0
        {"fb 36 a0 00 00 00 00 00 00", C, CborErrorOverlongEncoding},   // 2^-149
        {"fb 47 ef ff ff e0 00 00 00", C, CborErrorOverlongEncoding},   // FLT_MAX
        {"fb 7f f8 00 00 00 00 00 00", C, CborErrorOverlongEncoding},   // NaN
        {"fb ff f0 00 00 00 00 00 00", C, CborErrorOverlongEncoding},   // -infinity
        {"fb 3f f0 00 00 10 00 00 00", C, CborNoError},                 // 1 + 2^-24
        {"fb 3f b9 99 99 99 99 99 9a", C, CborNoError},                 // 0.1
        {"fb 7e 37 e4 3c 88 00 75 9c", C, CborNoError},                 // 1e300
        {"fb 36 90 00 00 00 00 00 00", C, CborNoError},                 // 2^-150
        {"fb 36 a8 00 00 00 00 00 00", C, CborNoError},                 // 1.5 * 2^-149
        {"fb 47 ef ff ff f0 00 00 00", C, CborNoError},                 // just above FLT_MAX's precision
        {"fb 00 00 00 00 00 00 00 01", C, CborNoError},                 // smallest double subnormal
        // map keys in bytewise order of their whole encoding
        {"a2 18 18 00 20 00", C, CborNoError},
        {"a2 20 00 18 18 00", C, CborErrorMapNotSorted},
        {"a2 61 62 00 62 61 61 00", C, CborNoError},
        {"a2 62 61 61 00 61 62 00", C, CborErrorMapNotSorted},
        {"a2 00 00 20 00", C, CborNoError},
        {"a2 61 61 00 18 64 00", C, CborErrorMapNotSorted},
        {"a2 00 00 c1 00 00", C, CborNoError},
        {"a2 c1 00 00 01 00", C, CborErrorMapNotSorted},
        {"a2 61 61 00 61 61 00", C, CborNoError},   // equal keys are in order
        {"a2 62 61 61 00 61 61 00", C, CborErrorMapNotSorted},
        {"a2 80 00 81 00 00", C, CborNoError},
        {"a2 81 00 00 80 00", C, CborErrorMapNotSorted},
        {"a2 a1 00 00 00 a0 00", C, CborErrorMapNotSorted},
        {"82 a2 01 00 00 00 a2 00 00 01 00", C, CborErrorMapNotSorted},   // a nested map
        {"a2 01 a1 02 00 02 a1 01 00", C, CborNoError},   // each map has its own order
        {"a2 01 00 00 18 00", C, CborErrorMapNotSorted},   // checked before the key's value
        {"a2 01 00 00 1c", C, CborErrorIllegalNumber},     // ...but after the value's head was decoded
        {"a2 01 00 00 01", 0, CborNoError},
        {"a2 00 00 00 01", S, CborErrorMapKeysNotUnique},
        {"a2 00 00 00 01", CborValidateMapKeysAreUnique, CborErrorMapKeysNotUnique},
        {"a2 00 00 00 01", C, CborNoError},
        // what the canonical flags leave alone
        {"61 ff", C, CborNoError},
        {"c0 00", C, CborNoError},
        {"00 01", C, CborNoError},
        {"a1 80 00", C, CborNoError},
        // complete data
        {"00", D, CborNoError},
        {"00 01", D, CborErrorGarbageAtEnd},
        {"00 ff", D, CborErrorGarbageAtEnd},
        {"82 00 00 00", D, CborErrorGarbageAtEnd},
        {"9f 00 ff", D, CborNoError},
        // UTF-8, chunk by chunk
        {"61 ff", U, CborErrorInvalidUtf8TextString},
        {"61 80", U, CborErrorInvalidUtf8TextString},
        {"62 c0 80", U, CborErrorInvalidUtf8TextString},
        {"62 c1 bf", U, CborErrorInvalidUtf8TextString},
        {"63 e0 80 80", U, CborErrorInvalidUtf8TextString},
        {"64 f0 80 80 80", U, CborErrorInvalidUtf8TextString},
        {"63 ed a0 80", U, CborErrorInvalidUtf8TextString},
        {"63 ed bf bf", U, CborErrorInvalidUtf8TextString},
        {"64 f4 90 80 80", U, CborErrorInvalidUtf8TextString},
        {"61 f5", U, CborErrorInvalidUtf8TextString},
        {"62 e2 82", U, CborErrorInvalidUtf8TextString},
        {"62 c2 41", U, CborErrorInvalidUtf8TextString},
        {"7f 61 c2 61 a0 ff", U, CborErrorInvalidUtf8TextString},
        {"6b 61*9 c2 ff", U, CborErrorInvalidUtf8TextString},
        {"6a 61*9 ff", U, CborErrorInvalidUtf8TextString},
        {"7f 62 c2 a0 ff", U, CborNoError},
        {"62 c2 a0", U, CborNoError},
        {"63 ed 9f bf", U, CborNoError},
        {"63 ee 80 80", U, CborNoError},
        {"64 f0 9f 98 80", U, CborNoError},
        {"64 f4 8f bf bf", U, CborNoError},
        {"61 00", U, CborNoError},
        {"63 ef bf be", U, CborNoError},
        {"6c 61*8 e2 82 ac 61", U, CborNoError},
        {"41 ff", U, CborNoError},
        {"a1 61 ff 00", U, CborErrorInvalidUtf8TextString},
        // tag use
        {"c0 00", T, CborErrorInappropriateTagForType},
        {"c0 60", T, CborNoError},
        {"c1 00", T, CborNoError},
        {"c1 20", T, CborNoError},
        {"c1 f9 3c 00", T, CborErrorInappropriateTagForType},
        {"c1 fb 3f f0 00 00 00 00 00 00", T, CborErrorInappropriateTagForType},
        {"c2 40", T, CborNoError},
        {"c3 00", T, CborErrorInappropriateTagForType},
        {"c4 80", T, CborNoError},
        {"c5 a0", T, CborErrorInappropriateTagForType},
        {"d0 80", T, CborNoError},
        {"d2 40", T, CborErrorInappropriateTagForType},
        {"d5 40", T, CborNoError},
        {"d6 80", T, CborNoError},
        {"d7 a0", T, CborNoError},
        {"d5 00", T, CborErrorInappropriateTagForType},
        {"d8 18 40", T, CborNoError},
        {"d8 18 60", T, CborErrorInappropriateTagForType},
        {"d8 20 60", T, CborNoError},
        {"d8 24 00", T, CborErrorInappropriateTagForType},
        {"d8 60 80", T, CborNoError},
        {"d8 62 40", T, CborErrorInappropriateTagForType},
        {"d9 d9 f7 c1 00", T, CborNoError},
        {"c1 c1 00", T, CborErrorInappropriateTagForType},
        {"c1 d9 d9 f7 00", T, CborErrorInappropriateTagForType},
        {"d8 64 c1 00", T, CborNoError},   // an unknown tag carries anything
        {"82 00 c0 00", T, CborErrorInappropriateTagForType},
        // the other checks this layer offers
        {"a1 00 00", CborValidateMapKeysAreString, CborErrorMapKeyNotString},
        {"a1 60 00", CborValidateMapKeysAreString, CborNoError},
        {"a1 c1 60 00", CborValidateMapKeysAreString, CborErrorMapKeyNotString},
        {"f7", CborValidateNoUndefined, CborErrorExcludedType},
        {"c1 00", CborValidateNoTags, CborErrorExcludedType},
        {"f9 7c 00", CborValidateFiniteFloatingPoint, CborErrorExcludedValue},
        {"fa 7f c0 00 00", CborValidateFiniteFloatingPoint, CborErrorExcludedValue},
        {"fb 3f f0 00 00 00 00 00 00", CborValidateFiniteFloatingPoint, CborNoError},
        {"00", CborValidateNoUnknownTags, CborErrorUnimplementedValidation},
        {"00", 0x1000, CborErrorUnimplementedValidation},
        // validate reads the whole item: tags with their content
        {"c1 81 1c", 0, CborErrorIllegalNumber},
        {"c1 82 00 c2", 0, CborErrorUnexpectedEOF},
        // several rules: the first in stream order wins
        {"82 61 ff 18 01", C | U, CborErrorInvalidUtf8TextString},
        {"82 18 01 61 ff", C | U, CborErrorOverlongEncoding},
        {"82 18 01 61 ff", U | D, CborErrorInvalidUtf8TextString},
    };
    // Each case validates the whole input from its first item. The context names both the hex and
    // the flags in hex.
    for (const auto &c : cases) {
        std::vector<uint8_t> v = hex(c.hex);
        Buf b(v);
        CborError err = validate_bytes(b, c.flags);
        std::string ctx = fmt("%s flags 0x%x", c.hex, c.flags);
        check(err == c.err, ctx.c_str(), "validate gave %s, want %s", err_name(err).c_str(), err_name(c.err).c_str());
    }

    // validate takes its iterator as const and works on a copy; at the end of
    // a container there is nothing to validate
    std::vector<uint8_t> v = hex("81 00");
    Buf b(v);
    CborParser parser;
    CborValue it, inner;
    cbor_parser_init(b.p, b.n, 0, &parser, &it);
    cbor_value_enter_container(&it, &inner);
    // validate takes a copy, so inner must be byte-identical afterwards.
    const CborValue before = inner;
    CborError err = cbor_value_validate(&inner, C);
    check(err == CborNoError && memcmp(&before, &inner, sizeof inner) == 0, "81 00", "validate element: %s",
          err_name(err).c_str());
    // After the only element, inner is at its end. Validating there returns UnknownType, since the
    // invalid type is not an item.
    cbor_value_advance_fixed(&inner);
    err = cbor_value_validate(&inner, 0);
    check(err == CborErrorUnknownType, "81 00", "validate at end gave %s", err_name(err).c_str());
    // an element inside a container: more data follows it
    std::vector<uint8_t> v2 = hex("82 00 00");
    Buf b2(v2);
    cbor_parser_init(b2.p, b2.n, 0, &parser, &it);
    cbor_value_enter_container(&it, &inner);
    // With CompleteData, an element inside a container has more data after it (the second 00), so
    // the result is GarbageAtEnd.
    err = cbor_value_validate(&inner, D);
    check(err == CborErrorGarbageAtEnd, "82 00 00", "validate element with CompleteData gave %s",
          err_name(err).c_str());
}

// Nesting limits: cbor_value_advance takes 1024 containers and ignores tags;
// cbor_value_validate takes 1023 levels of containers and tags together.
static void test_nesting()
{
    // Short names keep the rows on one line each.
    const CborError ok = CborNoError, deep = CborErrorNestingTooDeep, bad = CborErrorIllegalNumber;
    // Worked example: "511 tagged arrays + tag" is 511 × 2 + 1 = 1023 levels of tags and
    // containers, which validate accepts, while 512 tagged arrays make 1024 levels and are
    // refused. advance ignores tags, so it sees only 512 containers and accepts both.
    static const struct {
        const char *name;
        std::vector<uint8_t> bytes;
        CborError advance;
        CborError validate;
        CborError walk;   // the iteration calls themselves have no depth limit
    } cases[] = {
        {"1023 arrays", repeat("81", 1023, "00"), ok, ok, ok},
        {"1024 arrays", repeat("81", 1024, "00"), ok, deep, ok},
        {"1025 arrays", repeat("81", 1025, "00"), deep, deep, ok},
        {"1024 arrays, innermost empty", repeat("81", 1023, "80"), ok, deep, ok},
        {"1025 arrays, innermost empty", repeat("81", 1024, "80"), deep, deep, ok},
        {"1024 indefinite arrays", repeat("9f", 1024, "", "ff", 1024), ok, deep, ok},
        {"1025 indefinite arrays", repeat("9f", 1025, "", "ff", 1025), deep, deep, ok},
        {"1024 maps", repeat("a1 00", 1024, "00"), ok, deep, ok},
        {"1025 maps", repeat("a1 00", 1025, "00"), deep, deep, ok},
        {"1023 tags", repeat("c1", 1023, "00"), ok, ok, ok},
        {"1024 tags", repeat("c1", 1024, "00"), ok, deep, ok},
        {"511 tagged arrays + tag", repeat("c1 81", 511, "c1 00"), ok, ok, ok},
        {"512 tagged arrays", repeat("c1 81", 512, "00"), ok, deep, ok},
        {"1024 tagged arrays", repeat("c1 81", 1024, "00"), ok, deep, ok},
        // the too-deep container is refused before its content is read, and
        // an error earlier in the stream wins over the depth
        {"1025 arrays, bad innermost head", repeat("81", 1025, "1c"), deep, deep, bad},
        {"1024 arrays, bad innermost head", repeat("81", 1024, "1c"), bad, deep, bad},
        {"1023 arrays, bad innermost head", repeat("81", 1023, "1c"), bad, bad, bad},
    };
    for (const auto &c : cases) {
        // The nested input is copied into an exact-size block like the table inputs, so over-reads
        // at depth are caught too.
        Buf b(c.bytes);
        long off;
        CborError ae = advance_all(b, &off);
        // On success advance must have consumed the whole input, ending at b.n.
        check(ae == c.advance && (ae != CborNoError || off == (long)b.n), c.name, "advance gave %s at %ld",
              err_name(ae).c_str(), off);
        CborError ve = validate_bytes(b, 0);
        check(ve == c.validate, c.name, "validate gave %s", err_name(ve).c_str());
        // The sized-frame path must give the same code as the default frames, under the same
        // canonical flags.
        CborError se = validate_bytes(b, CborValidateCanonicalFormat, true);
        check(se == validate_bytes(b, CborValidateCanonicalFormat), c.name,
              "validate with sized frames gave %s", err_name(se).c_str());
        // The walk has no depth limit, so it only fails on a bad innermost head.
        Walk w = walk(b, c.name);
        check(w.err == c.walk, c.name, "walk gave %s", err_name(w.err).c_str());
    }
}

// Every proper prefix of a valid encoding ends in UnexpectedEOF, by walking,
// by advancing and by validating.
static void test_prefixes()
{
    // Valid encodings covering every head size, chunked strings, nested and indefinite containers,
    // and long tag chains. Cutting them anywhere tests each reader's bounds checks.
    static const char *const valid[] = {
        "1b 00 00 00 01 00 00 00 00",
        "3a 00 01 00 00",
        "fb 3f b9 99 99 99 99 99 9a",
        "fa 3d cc cc cd",
        "f9 3c 00",
        "f8 20",
        "63 61 62 63",
        "5a 00 00 00 02 01 02",
        "7f 61 61 60 78 02 62 63 ff",
        "83 01 82 02 03 9f 04 ff",
        "a2 61 61 01 61 62 82 02 03",
        "bf 01 9f ff c1 a0 bf 5f 41 00 ff c2 40 ff ff",
        "d9 d9 f7 db ff ff ff ff ff ff ff ff 81 c1 01",
        "9f 9f 9f ff ff ff",
        "b9 00 01 f6 f7",
        "98 18 00*24",
    };
    for (const char *h : valid) {
        std::vector<uint8_t> v = hex(h);
        // len runs from 0 to the full size, and only the full input must succeed. "f8 20", for
        // example, is tried as empty, as "f8" and whole.
        for (size_t len = 0; len <= v.size(); ++len) {
            // Each prefix gets its own exact-size Buf, so any read of its missing tail is caught
            // by the sanitizer.
            std::vector<uint8_t> prefix(v.begin(), v.begin() + (long)len);
            Buf b(prefix);
            const CborError want = len < v.size() ? CborErrorUnexpectedEOF : CborNoError;
            std::string ctx = fmt("%s, first %zu bytes", h, len);
            Walk w = walk(b, ctx.c_str());
            check(w.err == want, ctx.c_str(), "walk gave %s", err_name(w.err).c_str());
            long off;
            CborError ae = advance_all(b, &off);
            check(ae == want, ctx.c_str(), "advance gave %s", err_name(ae).c_str());
            CborError ve = validate_bytes(b, 0);
            check(ve == want, ctx.c_str(), "validate gave %s", err_name(ve).c_str());
        }
    }
}

static void test_accessors_and_texts()
{
    // raw is the encoded argument, not the value: "20" is -1 with raw 0, and "3b ff*8" is -2^64
    // with raw UINT64_MAX.
    static const struct { const char *hex; uint64_t raw; bool negative; } ints[] = {
        {"00", 0, false}, {"20", 0, true}, {"18 ff", 255, false}, {"39 ff ff", 65535, true},
        {"1a ff ff ff ff", 4294967295u, false}, {"3b ff*8", UINT64_MAX, true},
    };
    for (const auto &c : ints) {
        std::vector<uint8_t> v = hex(c.hex);
        Buf b(v);
        CborParser parser;
        CborValue it;
        cbor_parser_init(b.p, b.n, 0, &parser, &it);
        // raw starts at 1, so a call that never writes it fails the cases expecting 0.
        uint64_t raw = 1;
        cbor_value_get_raw_integer(&it, &raw);
        // Integers are always definite, so is_length_known must hold; exactly one of the signed
        // predicates is true.
        check(raw == c.raw && cbor_value_is_negative_integer(&it) == c.negative &&
                  cbor_value_is_unsigned_integer(&it) == !c.negative && cbor_value_is_length_known(&it),
              c.hex, "raw %llu", (unsigned long long)raw);
    }

    std::vector<uint8_t> v = hex("fb 40 09 21 fb 54 44 2d 18");
    Buf b(v);
    CborParser parser;
    CborValue it;
    cbor_parser_init(b.p, b.n, 0, &parser, &it);
    double d = 0;
    cbor_value_get_double(&it, &d);
    // Exact comparison: the eight bytes must decode to the same double as the literal, with no
    // tolerance.
    check(d == 3.141592653589793, "fb pi", "double %.17g", d);
    std::vector<uint8_t> fv = hex("fa c0 48 f5 c3");
    Buf fb(fv);
    cbor_parser_init(fb.p, fb.n, 0, &parser, &it);
    float f = 0;
    cbor_value_get_float(&it, &f);
    // The four bytes must equal the float nearest to -3.14, compared exactly.
    check(f == -3.14f, "fa -3.14", "float %g", (double)f);

    // CborNoError has an empty text, the only code for which that is allowed below.
    check(strcmp(cbor_error_string(CborNoError), "") == 0, "texts", "CborNoError text not empty");
    check(strcmp(cbor_error_string(CborErrorUnknownType), "illegal byte (encodes future extension type)") == 0,
          "texts", "UnknownType text");
    check(strcmp(cbor_error_string(CborErrorInternalError), "internal error") == 0, "texts", "InternalError text");
    // A code outside the enum must fall back to the CborUnknownError text.
    check(strcmp(cbor_error_string((CborError)12345), cbor_error_string(CborUnknownError)) == 0, "texts",
          "unknown code does not fall back");
    // Every named code must have a non-empty text different from the fallback, so a code left out
    // of the text table fails here.
    static const CborError all[] = {
        CborUnknownError, CborErrorUnknownLength, CborErrorAdvancePastEOF, CborErrorIO, CborErrorGarbageAtEnd,
        CborErrorUnexpectedEOF, CborErrorUnexpectedBreak, CborErrorUnknownType, CborErrorIllegalType,
        CborErrorIllegalNumber, CborErrorIllegalSimpleType, CborErrorNoMoreStringChunks,
        CborErrorUnknownSimpleType, CborErrorUnknownTag, CborErrorInappropriateTagForType,
        CborErrorDuplicateObjectKeys, CborErrorInvalidUtf8TextString, CborErrorExcludedType,
        CborErrorExcludedValue, CborErrorImproperValue, CborErrorOverlongEncoding, CborErrorMapKeyNotString,
        CborErrorMapNotSorted, CborErrorMapKeysNotUnique, CborErrorTooManyItems, CborErrorTooFewItems,
        CborErrorDataTooLarge, CborErrorNestingTooDeep, CborErrorUnsupportedType,
        CborErrorUnimplementedValidation, CborErrorJsonObjectKeyIsAggregate, CborErrorJsonObjectKeyNotString,
        CborErrorJsonNotImplemented, CborErrorOutOfMemory, CborErrorInternalError};
    for (CborError e : all) {
        const char *t = cbor_error_string(e);
        check(t && *t && (e == CborUnknownError || strcmp(t, cbor_error_string(CborUnknownError)) != 0), "texts",
              "code %d has no text of its own", (int)e);
    }
    // Pins the library version and the enum constants the tests rely on: a 4-byte CborError,
    // CborErrorOutOfMemory at INT_MIN and CborValidateCompleteData as the top bit.
    check(TINYCBOR_VERSION == 0x070000 && sizeof(CborError) == 4 && CborErrorOutOfMemory == INT_MIN &&
              (uint32_t)CborValidateCompleteData == 0x80000000u,
          "constants", "version or enum constants wrong");
}

int main()
{
    // The tests run in sequence and share only the counters, so one failing case doesn't stop the
    // rest.
    test_iteration();
    test_malformed();
    test_init();
    test_stepping();
    test_strings();
    test_copy_string();
    test_validate_flags();
    test_nesting();
    test_prefixes();
    test_accessors_and_texts();
    printf("%d passed, %d failed\n", g_passed, g_failed);
    // Exit status 1 on any failure. A broken table has already exited with 2 from hex.
    return g_failed ? 1 : 0;
}
