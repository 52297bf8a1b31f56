# Every C++ source file is listed in src/Makevars; a file left out would only
# show up later as a confusing link error. Runs from the source tree only.
test_that("src/Makevars lists every C++ source", {
  src <- testthat::test_path("..", "..", "src")
  skip_if_not(file.exists(file.path(src, "Makevars")), "no source tree")
  sources <- list.files(src, pattern = "\\.cpp$", recursive = TRUE)
  makevars <- readLines(file.path(src, "Makevars"))
  listed <- regmatches(makevars, regexpr("[A-Za-z0-9_/.-]+\\.cpp", makevars))
  expect_setequal(listed, sources)
})
