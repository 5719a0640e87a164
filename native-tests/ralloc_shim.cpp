/*
 * Stand-in for R's transient allocator, for the standalone codec test only.
 * R frees R_alloc memory when the .Call returns; here it is never freed
 * (the test runs with leak detection off), and a failed allocation ends the
 * program as R's error would end the call.
 */
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>

extern "C" char *R_alloc(size_t n, int size)
{
    size_t bytes = n * (size_t) size;
    char *p = (char *) malloc(bytes > 0 ? bytes : 1);
    if (p == NULL) {
        fprintf(stderr, "R_alloc: cannot allocate %zu bytes\n", bytes);
        exit(2);
    }
    return p;
}
