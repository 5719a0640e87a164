/* cbor_tag objects: the tag head, the content, and the rules that known tag
 * numbers put on their content. The content is written first and its kind
 * read back from its first byte; bignums (tags 2 and 3) are then rewritten
 * into preferred form in place. */
#include "encode/encode.h"
#include "codecs/codecs.h"

#include <math.h>
#include <string.h>

/* Tags whose atomic content is written unboxed, as it is a single item. */
static int vx_tag_forces_unbox(uint64_t t)
{
    vx_tag_content c = vx_tag_content_of(t);
    return c != VX_CONTENT_ANY && c != VX_CONTENT_ARRAY;
}

static uint64_t vx_mul_saturating(uint64_t a, uint64_t b)
{
    if (a != 0 && b > UINT64_MAX / a)
        return UINT64_MAX;
    return a * b;
}

/* RFC 8746 multi-dimensional array: [dimensions, elements], the elements an
 * array or a typed array holding exactly the product of the dimensions. */
static int vx_enc_shape_ok(const uint8_t *p)
{
    int major;
    uint64_t arg;
    p += vx_cbor_read_head(p, &major, &arg);
    if (major != VX_MT_ARRAY || arg != 2)
        return 0;
    p += vx_cbor_read_head(p, &major, &arg);
    if (major != VX_MT_ARRAY || arg < 1)
        return 0;
    uint64_t nd = arg;
    uint64_t product = 1;
    for (uint64_t i = 0; i < nd; i++) {
        p += vx_cbor_read_head(p, &major, &arg);
        if (major != VX_MT_UINT)
            return 0;
        product = vx_mul_saturating(product, arg);
    }
    p += vx_cbor_read_head(p, &major, &arg);
    if (major == VX_MT_ARRAY)
        return arg == product;
    if (major != VX_MT_TAG || !vx_typed_array_tag(arg))
        return 0;
    uint64_t size = vx_typed_element_size(arg);
    vx_cbor_read_head(p, &major, &arg);
    return major == VX_MT_BYTES && arg % size == 0 && arg / size == product;
}

/* Tag 2 or 3 around a byte string, rewritten into preferred serialization:
 * an integer when the magnitude fits 64 bits, else the bignum without
 * leading zero bytes. */
static void vx_enc_bignum_preferred(vx_encoder *enc, uint64_t tag, uint64_t pos,
                                    uint64_t content)
{
    int major;
    uint64_t m;
    int hl = (int) vx_cbor_read_head(enc->out.buf + content, &major, &m);
    const uint8_t *bytes = enc->out.buf + content + hl;
    uint64_t z = 0;
    while (z < m && bytes[z] == 0)
        z++;
    uint64_t rest = m - z;
    if (rest <= 8) {
        uint64_t arg = 0;
        for (uint64_t i = z; i < m; i++)
            arg = (arg << 8) | bytes[i];
        enc->out.len = pos;
        vx_enc_head(enc, tag == 2 ? VX_MT_UINT : VX_MT_NINT, arg);
    } else if (z > 0) {
        const void *vmax = vmaxget();
        uint8_t *copy = (uint8_t *) R_alloc((size_t) rest, 1);
        memcpy(copy, bytes + z, (size_t) rest);
        enc->out.len = pos;
        vx_enc_byte(enc, tag == 2 ? 0xC2 : 0xC3);
        vx_enc_head(enc, VX_MT_BYTES, rest);
        vx_enc_append(enc, copy, rest);
        vmaxset(vmax);
    }
}

static const char vx_msg_kind[] = "a cbor_tag's content is not of the type its tag number requires";

void vx_enc_tag(vx_encoder *enc, SEXP x, int depth)
{
    vx_enc_depth_test(enc, depth);
    SEXP number = VECTOR_ELT(x, 0);
    double t = NA_REAL;
    if (XLENGTH(number) == 1) {
        if (TYPEOF(number) == INTSXP)
            t = INTEGER(number)[0] == NA_INTEGER ? NA_REAL : (double) INTEGER(number)[0];
        else if (TYPEOF(number) == REALSXP)
            t = REAL(number)[0];
    }
    if (!(t >= 0 && t <= VX_TWO_POW_53_DBL && t == floor(t)))
        vx_enc_fail(enc, VX_ERR_INVALID_VALUE,
                    "a cbor_tag number is not a whole number from 0 to 2^53");
    uint64_t tag = (uint64_t) t;

    uint64_t pos = enc->out.len;
    vx_enc_head(enc, VX_MT_TAG, tag);
    uint64_t content = enc->out.len;
    SEXP value = VECTOR_ELT(x, 1);
    int saved = enc->unbox_scalars;
    if (vx_tag_forces_unbox(tag) && Rf_isVectorAtomic(value))
        enc->unbox_scalars = 1;
    vx_enc_value(enc, value, depth + 1, 1);
    enc->unbox_scalars = saved;

    if (!vx_tag_content_fits(vx_tag_content_of(tag), enc->out.buf[content]))
        vx_enc_fail(enc, VX_ERR_INVALID_VALUE, vx_msg_kind);
    int major;
    uint64_t arg;
    int hl = (int) vx_cbor_read_head(enc->out.buf + content, &major, &arg);
    switch (tag) {
    case 0:
    case 1004:
        if (!vx_date_text_ok(tag, (const char *) enc->out.buf + content + hl, (size_t) arg))
            vx_enc_fail(enc, VX_ERR_INVALID_VALUE,
                        tag == 0 ? "a cbor_tag 0 does not hold an RFC 3339 date/time"
                                 : "a cbor_tag 1004 does not hold an RFC 3339 full-date");
        break;
    case 2:
    case 3:
        vx_enc_bignum_preferred(enc, tag, pos, content);
        break;
    case 40:
    case 1040:
        if (!vx_enc_shape_ok(enc->out.buf + content))
            vx_enc_fail(enc, VX_ERR_INVALID_VALUE,
                        "a cbor_tag 40 or 1040 does not hold [dimensions, elements] "
                        "of a matching shape");
        break;
    default:
        if (vx_typed_array_tag(tag) && arg % vx_typed_element_size(tag) != 0)
            vx_enc_fail(enc, VX_ERR_INVALID_VALUE,
                        "a typed array's length is not a whole number of elements");
        break;
    }
}
