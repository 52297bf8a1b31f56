# Every C++ source file is listed in src/Makevars; a file left out would only
# show up later as a confusing link error. Runs from the source tree only.
test_that("src/Makevars lists every C++ source", {
  src <- testthat::test_path("..", "..", "src")
  skip_if_not(file.exists(file.path(src, "Makevars")), "no source tree")
  sources <- list.files(src, pattern = "\\.cpp$", recursive = TRUE)
  makevars <- readLines(file.path(src, "Makevars"))
  # The entries of the source lists: one tab-indented path a line.
  entries <- grep("^\t[A-Za-z0-9_/.-]+\\.cpp", makevars, value = TRUE)
  listed <- regmatches(entries, regexpr("[A-Za-z0-9_/.-]+\\.cpp", entries))
  expect_setequal(listed, sources)
  expect_false(anyDuplicated(listed) > 0)
  # The BLAS wrappers, compiled apart from the one unit of the rest, are
  # one of the listed sources.
  blas <- sub("^BLAS_SOURCE = ", "", grep("^BLAS_SOURCE = ", makevars, value = TRUE))
  expect_true(blas %in% listed)
})

# The folders of src/ depend one way only: every include between two folders
# is an arrow of tools/layers.json, and none is one of its "never" pairs.
test_that("includes between source folders follow tools/layers.json", {
  root <- testthat::test_path("..", "..")
  layers_file <- file.path(root, "tools", "layers.json")
  skip_if_not(file.exists(layers_file), "no source tree")
  skip_if_not_installed("jsonlite")
  layers <- jsonlite::fromJSON(layers_file, simplifyVector = FALSE)
  folder_part <- unlist(lapply(names(layers$parts), function(part) {
    is <- unlist(layers$parts[[part]]$is)
    is <- is[startsWith(is, "src/")]
    stats::setNames(rep(part, length(is)), sub("^src/([^/]+)/$", "\\1", is))
  }))
  src <- file.path(root, "src")
  files <- list.files(src, pattern = "\\.(cpp|h)$", recursive = TRUE)
  files <- files[dirname(files) != "tests"]
  # every folder of the library is a part of the drawing
  expect_setequal(unique(dirname(files)), names(folder_part))
  edges <- do.call(rbind, lapply(files, function(f) {
    inc <- regmatches(readLines(file.path(src, f)),
                      regexpr('^#include "[a-z_]+/[a-z_0-9]+\\.h"', readLines(file.path(src, f))))
    to <- sub('^#include "([a-z_]+)/.*', "\\1", inc)
    if (length(to) == 0L) return(NULL)
    data.frame(file = f, from = folder_part[[dirname(f)]], to = unname(folder_part[to]),
               stringsAsFactors = FALSE)
  }))
  edges <- edges[edges$from != edges$to, ]
  expect_false(anyNA(edges$to))
  key <- function(a, b) paste(a, "->", b)
  drawn <- vapply(layers$arrows, function(a) key(a[[1]], a[[2]]), "")
  never <- vapply(layers$never, function(a) key(a[[1]], a[[2]]), "")
  found <- key(edges$from, edges$to)
  expect_identical(unique(found[!found %in% drawn]), character(0))
  expect_identical(unique(paste(edges$file, found)[found %in% never]), character(0))
  # the nevers forbid every upward pair of the order and each evaluator the other
  order <- list("Boundary", "Numerics", "Models", c("Normal", "Glm"), "Sampling", "Api")
  upward <- unlist(lapply(seq_along(order), function(i) {
    above <- unlist(order[-seq_len(i)])
    if (length(above) == 0L) return(NULL)
    as.vector(outer(order[[i]], above, key))
  }))
  expect_setequal(never, c(upward, key("Normal", "Glm"), key("Glm", "Normal")))
})
