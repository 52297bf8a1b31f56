library(testthat)
library(quillmoor)

test_check("quillmoor")
