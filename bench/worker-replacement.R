# An enumeration on two local workers started for it, one of which is killed
# part way through, against the same search with no worker killed.
#
#   Rscript bench/worker-replacement.R            (2^25 models, kill after 2 s)
#   QUILLMOOR_BENCH_P=26 QUILLMOOR_BENCH_KILL=4 Rscript bench/worker-replacement.R
#   QUILLMOOR_BENCH_SPACE=additive QUILLMOOR_BENCH_P=9 ...   (4^9 additive models)
#
# A normal linear-only space of 2^p models, or an additive one of 4^p
# (degrees 0:3, basis_dim 5), n = 500, is enumerated on the
# backend of `cluster = 2` (512 ranges); a forked process ends the first
# worker with SIGKILL after QUILLMOOR_BENCH_KILL seconds. The search
# replaces the dead worker and goes on on two. Reported: both wall times and
# whether the merged results are identical.

script_path <- function() {
  arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
  if (length(arg)) normalizePath(sub("^--file=", "", arg[1L])) else
    normalizePath("bench/worker-replacement.R", mustWork = FALSE)
}
root <- dirname(dirname(script_path()))
lib <- Sys.getenv("QUILLMOOR_LIB", file.path(root, ".lib"))
.libPaths(c(lib, .libPaths()))
suppressPackageStartupMessages(library(quillmoor))

p <- as.integer(Sys.getenv("QUILLMOOR_BENCH_P", "25"))
kill_after <- as.numeric(Sys.getenv("QUILLMOOR_BENCH_KILL", "2"))
set.seed(1)
n <- 500
x <- matrix(rnorm(n * p), n, p, dimnames = list(NULL, paste0("x", seq_len(p))))
d <- data.frame(x, y = x[, 1] - 0.5 * x[, 2] + 0.3 * x[, 3] + rnorm(n))
additive <- identical(Sys.getenv("QUILLMOOR_BENCH_SPACE"), "additive")
space <- if (additive) model_space(y ~ ., d, degrees = 0:3, basis_dim = 5) else
  model_space(y ~ ., d, degrees = 0:1)

killed <- FALSE
enumerate <- function(kill) {
  # every model kept up to 2^22, as search_exhaustive() does
  size <- quillmoor:::space_size(space)
  en <- quillmoor:::new_enumeration(space, "dependent", if (size <= 2^22) size else 10000)
  elapsed <- system.time(quillmoor:::with_backend(2, function(backend) {
    if (kill) {
      target <- backend$pids[1L]
      killer <- parallel::mcparallel({
        Sys.sleep(kill_after)
        tools::pskill(target, tools::SIGKILL)
      })
    }
    quillmoor:::run_tasks(backend, en$tasks, "stream_task", en$shared,
                          function(id, run) quillmoor:::enumeration_done(en, id, run))
    if (kill) {
      killed <<- isTRUE(unlist(parallel::mccollect(killer)))
      stopifnot(killed)
    }
  }))[["elapsed"]]
  quillmoor:::enumeration_merge(en, force = TRUE)
  list(merged = en$merged, elapsed = elapsed)
}
plain <- enumerate(FALSE)
killed <- enumerate(TRUE)
cat(sprintf("%s models on 2 workers: %.1f s; a worker killed after %.1f s: %.1f s; identical: %s\n",
            format(quillmoor:::space_size(space), big.mark = ","), plain$elapsed, kill_after, killed$elapsed,
            identical(plain$merged, killed$merged)))
