/* The option vectors that the package's R code hands to the routines: integer
 * vectors (and the decoder's double limits) whose slots, modes and choice
 * codes are named here and nowhere else in the library. R/options.R packs the vectors with the same names in
 * the same order; a new option is one entry before the _COUNT entry here and
 * one name in the matching slot list there. Every slot is validated in R. */
#ifndef VEXLIN_OPTIONS_H
#define VEXLIN_OPTIONS_H

/* vexlin_decode_ext: the `options` vector. vexlin_decode takes its first
 * VX_DEC_CORE_COUNT slots only; the slots after them are the extensions, at
 * values that change nothing when vexlin_decode fills them in. */
enum vx_decode_option {
    VX_DEC_OPT_MODE = 0,            /* a vx_decode_mode */
    VX_DEC_OPT_CANONICAL,           /* flag */
    VX_DEC_OPT_ALLOW_DUPLICATES,    /* flag */
    VX_DEC_OPT_MAX_DEPTH,           /* 1 to VX_MAX_DEPTH_CAP */
    VX_DEC_OPT_KEEP_LISTS,          /* flag: the negation of `simplify` */
    VX_DEC_OPT_MAP_KEYS,            /* a vx_map_keys */
    VX_DEC_OPT_RAW_TAGS,            /* flag */
    VX_DEC_OPT_BIG_INTEGERS,        /* a vx_big_integers */
    VX_DEC_OPT_DATA_FRAMES,         /* flag: arrays of records become data frames */
    VX_DEC_CORE_COUNT,
    VX_DEC_OPT_COLUMN_FRAMES = VX_DEC_CORE_COUNT, /* flag: maps of equal-length columns become data frames */
    VX_DEC_OPT_EXTENDED_TAGS,       /* flag */
    VX_DEC_OPT_EMBEDDED,            /* a vx_embedded */
    VX_DEC_OPT_COUNT
};

/* vexlin_decode: the `limits` vector, doubles (Inf: no limit), apart from
 * `options` because they exceed R's integers. */
enum vx_decode_limit {
    VX_DEC_LIM_MAX_ITEMS = 0,       /* most data items in the input */
    VX_DEC_LIM_MAX_CELLS,           /* most cells of one data frame; 0: the automatic budget */
    VX_DEC_LIM_COUNT
};

/* What one decode call reads: one item, a sequence, the first item of a
 * longer input, or a sequence kept up to its first fault. */
enum vx_decode_mode {
    VX_MODE_SINGLE = 0,
    VX_MODE_SEQUENCE = 1,
    VX_MODE_FIRST_ONLY = 2,
    VX_MODE_RECOVERING = 3
};

/* Values of map_keys. */
enum vx_map_keys {
    VX_MAP_KEYS_AUTO = 0,
    VX_MAP_KEYS_CBOR_MAP = 1,
    VX_MAP_KEYS_STRINGIFY = 2
};

/* Values of big_integers. With VX_BIG_INT64, integers beyond R's integer
 * type become integer64 (bit64's form: the 64 bits in a double, class
 * "integer64"), and those beyond +-(2^63 - 1) cbor_bigint. */
enum vx_big_integers {
    VX_BIG_BIGINT = 0,
    VX_BIG_DOUBLE = 1,
    VX_BIG_ERROR = 2,
    VX_BIG_INT64 = 3
};

/* The deterministic profiles: the rules a canonical check reads by and
 * cbor_encode() writes by, or none. The canonical slots (and vexlin_check's
 * canonical) hold these codes, any other nonzero value meaning the core
 * rules; the deterministic slot holds them less VX_PROFILE_CORE, from 0. */
enum vx_profile {
    VX_PROFILE_NONE = 0,
    VX_PROFILE_CORE = 1,
    VX_PROFILE_LENGTH_FIRST = 2,
    VX_PROFILE_CDE = 3,
    VX_PROFILE_DCBOR = 4
};

static inline int vx_profile_of_canonical(int v)
{
    return v >= VX_PROFILE_NONE && v <= VX_PROFILE_DCBOR ? v : VX_PROFILE_CORE;
}

static inline int vx_profile_of_deterministic(int v)
{
    return v + VX_PROFILE_CORE;
}

static inline int vx_deterministic_code(int profile)
{
    return profile - VX_PROFILE_CORE;
}

/* Values of embedded: what tag 24 (embedded CBOR) becomes with
 * extended_tags. */
enum vx_embedded {
    VX_EMBEDDED_RAW = 0,
    VX_EMBEDDED_DECODE = 1
};

/* vexlin_encode_ext: the `options` vector; vexlin_encode takes the first
 * VX_ENC_CORE_COUNT slots, the later ones keeping their defaults. */
enum vx_encode_option {
    VX_ENC_OPT_SEQUENCE = 0,        /* flag */
    VX_ENC_OPT_UNBOX_SCALARS,       /* flag */
    VX_ENC_OPT_SELF_DESCRIBE,       /* flag */
    VX_ENC_OPT_MAX_DEPTH,           /* 1 to VX_MAX_DEPTH_CAP */
    VX_ENC_OPT_TYPED_ARRAYS,        /* flag */
    VX_ENC_CORE_COUNT,
    VX_ENC_OPT_SORT_KEYS = VX_ENC_CORE_COUNT,           /* flag: 0 keeps R's order of names in maps */
    VX_ENC_OPT_FRAME_ROWS,          /* flag: a data frame's rows as a sequence's items */
    VX_ENC_OPT_DATAFRAME,           /* a vx_dataframe_layout */
    VX_ENC_OPT_MATRIX,              /* a vx_matrix_layout */
    VX_ENC_OPT_DETERMINISTIC,       /* a vx_profile less VX_PROFILE_CORE */
    VX_ENC_OPT_STRING_REFS,         /* flag */
    VX_ENC_OPT_COUNT
};

/* Values of dataframe: an array of row maps, a map of column arrays, or an
 * array of row arrays without names. */
enum vx_dataframe_layout {
    VX_DATAFRAME_ROWS = 0,
    VX_DATAFRAME_COLUMNS = 1,
    VX_DATAFRAME_VALUES = 2
};

/* Values of matrix: the elements in storage order as one array (or, with
 * typed arrays, a tag-1040 array), or nested arrays of rows or of columns. */
enum vx_matrix_layout {
    VX_MATRIX_FLAT = 0,
    VX_MATRIX_ROWMAJOR = 1,
    VX_MATRIX_COLUMNMAJOR = 2
};

/* vexlin_diagnose_ext and vexlin_annotate_ext: the `options` vector;
 * vexlin_diagnose and vexlin_annotate take the first VX_TEXT_CORE_COUNT. */
enum vx_text_option {
    VX_TEXT_OPT_SEQUENCE = 0,       /* flag */
    VX_TEXT_OPT_CANONICAL,          /* flag */
    VX_TEXT_OPT_ALLOW_DUPLICATES,   /* flag */
    VX_TEXT_OPT_MAX_DEPTH,          /* 1 to VX_MAX_DEPTH_CAP */
    VX_TEXT_CORE_COUNT,
    VX_TEXT_OPT_EXTENDED_TAGS = VX_TEXT_CORE_COUNT,      /* flag */
    VX_TEXT_OPT_MAX_CHARS,          /* most characters to render, 1 to INT_MAX */
    VX_TEXT_OPT_COUNT
};

/* vexlin_parse_diag: the `options` vector. */
enum vx_parse_option {
    VX_PARSE_OPT_SEQUENCE = 0,      /* flag */
    VX_PARSE_OPT_MAX_DEPTH,         /* 1 to VX_MAX_DEPTH_CAP */
    VX_PARSE_OPT_COUNT
};

#endif
