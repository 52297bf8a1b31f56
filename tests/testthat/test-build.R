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

# A user's build registers the fourteen public entry points and those the R layer
# calls, nothing more; the probes of the tests and benchmarks and the C++
# unit-test runner are registered in test builds only.
test_that("a user's build registers the public routines and those the R layer calls", {
  root <- testthat::test_path("..", "..")
  registration <- file.path(root, "src", "api", "registration.cpp")
  skip_if_not(file.exists(registration), "no source tree")
  public <- c("cpp_hyp2f1", "cpp_log_hyp2f1_laplace", "cpp_logMargLikHypergn",
                 "cpp_logMargLik", "cpp_calculateModel", "cpp_exhaustive", "cpp_exhaustive2",
                 "cpp_stochSearch", "cpp_aggregateModelsTable", "cpp_glmExhaustive",
                 "cpp_glmStochSearch", "cpp_glmLogMargLik", "cpp_linApproxDens",
                 "cpp_glmGetSamples")
  r_code <- unlist(lapply(list.files(file.path(root, "R"), "\\.R$", full.names = TRUE),
                          readLines))
  called <- unlist(regmatches(r_code, gregexpr('"cpp_[A-Za-z0-9_]+"', r_code)))
  called <- unique(gsub('"', "", called))
  lines <- readLines(registration)
  in_test <- cumsum(grepl("^#ifdef QUILLMOOR_TEST_BUILD", lines)) -
    cumsum(grepl("^#endif", lines)) > 0
  entry <- grepl('^\\s*\\{"[A-Za-z0-9_]+", \\(DL_FUNC\\)', lines)
  user <- sub('^\\s*\\{"([A-Za-z0-9_]+)".*', "\\1", lines[entry & !in_test])
  probes <- sub('^\\s*\\{"([A-Za-z0-9_]+)".*', "\\1", lines[entry & in_test])
  expect_setequal(user, union(public, called))
  expect_length(intersect(probes, called), 0)
  routines <- getDLLRegisteredRoutines("quillmoor")
  registered <- c(names(routines$.Call), names(routines$.External))
  expect_setequal(registered, if (is_test_build()) c(user, probes) else user)
})
