/* Human-readable texts for CborError codes. The texts are static and
 * never change; codes the layer does not know get the generic text. */
#include "cbor.h"

extern "C" const char *cbor_error_string(CborError error)
{
    switch (error) {
    case CborNoError:
        return "";
    case CborUnknownError:
        return "unknown error";
    case CborErrorUnknownLength:
        return "length not known: indefinite-length item";
    case CborErrorAdvancePastEOF:
        return "attempted to move past the end of the data";
    case CborErrorIO:
        return "input/output error";
    case CborErrorGarbageAtEnd:
        return "unexpected bytes after the end of the data item";
    case CborErrorUnexpectedEOF:
        return "data ended in the middle of an item";
    case CborErrorUnexpectedBreak:
        return "break byte where a data item is required";
    case CborErrorUnknownType:
        return "illegal byte (encodes future extension type)";
    case CborErrorIllegalType:
        return "chunk of the wrong type in an indefinite-length string";
    case CborErrorIllegalNumber:
        return "reserved or invalid additional information in a head";
    case CborErrorIllegalSimpleType:
        return "simple value below 32 in two-byte form";
    case CborErrorNoMoreStringChunks:
        return "no more chunks in the string";
    case CborErrorUnknownSimpleType:
        return "simple value not registered";
    case CborErrorUnknownTag:
        return "tag number not registered";
    case CborErrorInappropriateTagForType:
        return "tag applied to an item of a type it does not allow";
    case CborErrorDuplicateObjectKeys:
        return "duplicate keys in a map";
    case CborErrorInvalidUtf8TextString:
        return "text string is not valid UTF-8";
    case CborErrorExcludedType:
        return "item of a type that is not allowed";
    case CborErrorExcludedValue:
        return "value that is not allowed";
    case CborErrorImproperValue:
    case CborErrorOverlongEncoding:
        return "value not in its shortest or preferred encoding";
    case CborErrorMapKeyNotString:
    case CborErrorJsonObjectKeyNotString:
        return "map key is not a text string";
    case CborErrorMapNotSorted:
        return "map keys are not in sorted order";
    case CborErrorMapKeysNotUnique:
        return "map contains the same key twice";
    case CborErrorTooManyItems:
        return "too many items added to a container";
    case CborErrorTooFewItems:
        return "too few items added to a container";
    case CborErrorDataTooLarge:
        return "size or count too large for this implementation";
    case CborErrorNestingTooDeep:
        return "items nested too deeply";
    case CborErrorUnsupportedType:
        return "type not supported by this build";
    case CborErrorUnimplementedValidation:
        return "requested validation is not implemented";
    case CborErrorJsonObjectKeyIsAggregate:
        return "map key is an array or map and cannot become a JSON object key";
    case CborErrorJsonNotImplemented:
        return "JSON conversion not available";
    case CborErrorOutOfMemory:
        return "buffer too small or out of memory";
    case CborErrorInternalError:
        return "internal error";
    }
    return "unknown error";   /* same text as CborUnknownError */
}
