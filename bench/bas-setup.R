# The peer package of the side-by-side benchmarks, sourced by them after
# `root` (the repository) is set: BAS from CRAN into the bench-only library
# bench/.lib-bench when it is not there yet, never used by the package.
# Defines bench_lib, bas_paths and use_bas (FALSE with QUILLMOOR_BENCH_BAS=false
# or when BAS cannot be had; the side-by-side rows are then left out).
bench_lib <- file.path(root, "bench", ".lib-bench")
bas_paths <- c(bench_lib, .libPaths())
use_bas <- !tolower(Sys.getenv("QUILLMOOR_BENCH_BAS", "true")) %in% c("false", "0", "no")
if (use_bas && !requireNamespace("BAS", lib.loc = bas_paths, quietly = TRUE)) {
  dir.create(bench_lib, recursive = TRUE, showWarnings = FALSE)
  repos <- getOption("repos")
  if (is.null(repos) || !nzchar(repos[1L]) || repos[1L] == "@CRAN@") {
    repos <- "https://cloud.r-project.org"
  }
  message("Installing BAS into ", bench_lib, " (bench only) ...")
  try(utils::install.packages("BAS", lib = bench_lib, repos = repos, quiet = TRUE),
      silent = TRUE)
}
use_bas <- use_bas && requireNamespace("BAS", lib.loc = bas_paths, quietly = TRUE)
if (!use_bas) message("BAS is not available or not asked for: the side-by-side rows are left out")
