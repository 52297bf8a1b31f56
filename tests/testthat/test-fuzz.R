# A fixed-seed sample of the fuzzer (tools/fuzz): about a thousand mutated
# calls of every entry point and exported function, each batch in a child R
# process. None may crash or hang R or leave it unusable, and every valid
# argument list of the table must give a plain result.
test_that("the fixed-seed fuzz sample neither crashes nor hangs R", {
  home <- normalizePath(file.path(testthat::test_path(), "..", "..", "tools", "fuzz"),
                        mustWork = FALSE)
  skip_if_not(file.exists(file.path(home, "fuzz.R")), "the fuzzer lives in the source tree")
  lib <- Sys.getenv("QUILLMOOR_LIB", "")
  if (!nzchar(lib)) lib <- dirname(find.package("quillmoor"))
  fuzz <- new.env()
  sys.source(file.path(home, "fuzz.R"), envir = fuzz)
  out <- fuzz$run_fuzz(calls = 1000, seed = 1, jobs = 2, batch = 60, timeout = 20,
                       lib = lib, home = home, verbose = FALSE)
  res <- out$results
  show <- function(d) paste(utils::capture.output(print(d, right = FALSE)), collapse = "\n")
  expect_identical(nrow(out$failures), 0L,
                   info = show(out$failures[, c("id", "target", "what", "outcome", "message")]))
  expect_identical(nrow(out$invalid), 0L,
                   info = show(out$invalid[, c("target", "outcome", "message")]))
  # every call was run and every target of the table was reached
  expect_setequal(res$id[res$id > 0], 1:1000)
  source(file.path(home, "targets.R"), local = TRUE)
  names_in_table <- vapply(fuzz_targets(), `[[`, "", "name")
  expect_setequal(unique(res$target[res$id > 0]), names_in_table)
  expect_setequal(res$target[res$id <= 0], names_in_table)
})
