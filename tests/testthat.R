library(testthat)
library(vexlin)

test_check("vexlin")
