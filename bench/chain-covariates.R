# A chain's time per iteration and its R-side memory per cached model as the
# number of covariates grows.
#
#   Rscript bench/chain-covariates.R       (from the repository root, after `make install`)
#   QUILLMOOR_BENCH_P=20,1000 Rscript bench/chain-covariates.R
#
# n = 500 observations of p independent uniform covariates, every one of
# them smooth-capable (degrees 0:3, basis_dim 5), a response on the first
# three. For each p, search_stochastic() from the null model for 300 and for
# 20300 iterations; the time per iteration is the difference over 20000
# (the median of three repetitions), so that the fixed costs (the space's
# checks, the tables) drop out. Beside it: the part of that time spent in R's
# garbage collector (gc.time()), the native chain alone (the same chain
# through the internal entry point), and the models the chain evaluated per
# iteration (every evaluation is a new model: the default cache keeps them
# all). Memory: the size of the result (object.size) and the peak of R's
# heap during the call (gc()'s "max used", reset before it) less the heap
# before it, each divided by the number of cached models. Last, for each p,
# two chains of 20300 iterations merged (chains = 2, in this process): the
# whole call, the median of three.

script_path <- function() {
  arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
  if (length(arg)) normalizePath(sub("^--file=", "", arg[1L])) else
    normalizePath("bench/chain-covariates.R", mustWork = FALSE)
}
root <- dirname(dirname(script_path()))
lib <- Sys.getenv("QUILLMOOR_LIB", file.path(root, ".lib"))
.libPaths(c(lib, .libPaths()))
suppressPackageStartupMessages(library(quillmoor))

ps <- as.integer(strsplit(Sys.getenv("QUILLMOOR_BENCH_P", "20,200,1000"), ",")[[1L]])
n <- 500
long <- 20300
short <- 300
heap_mb <- function(g) sum(g[, 2L])
for (p in ps) {
  set.seed(1)
  x <- matrix(runif(n * p), n, p, dimnames = list(NULL, paste0("x", seq_len(p))))
  d <- data.frame(x, y = sin(2 * pi * x[, 1]) + x[, 2] - 0.5 * x[, 3] + rnorm(n, sd = 0.5))
  space <- model_space(y ~ ., d, degrees = 0:3, basis_dim = 5)
  run <- function(len) {
    set.seed(2)
    gc0 <- gc.time()[1L]
    t <- system.time(r <- suppressWarnings(search_stochastic(space, chain_length = len,
                                                             progress = FALSE)))[["elapsed"]]
    c(t, gc.time()[1L] - gc0)
  }
  native <- function(len) {
    options <- list(startModel = stats::setNames(rep(0, p), space$covariates),
                    chainlength = as.integer(len), nCache = as.integer(len + 1),
                    nModels = as.integer(len + 1))
    set.seed(2)
    system.time(quillmoor:::native_search_stochastic("normal", space$data, "dependent",
                                                     options))[["elapsed"]]
  }
  diffs <- replicate(3, run(long) - run(short))
  per_iter <- median(diffs[1L, ]) / (long - short)
  gc_iter <- median(diffs[2L, ]) / (long - short)
  native_iter <- median(replicate(3, native(long) - native(short))) / (long - short)
  set.seed(2)
  invisible(gc())
  before <- heap_mb(gc(reset = TRUE))
  res <- suppressWarnings(search_stochastic(space, chain_length = long, progress = FALSE))
  peak <- sum(gc()[, 6L])
  cached <- attr(res, "numCached")
  cat(sprintf(paste("p = %4d: %.1f us per iteration (%.1f in garbage collection; native chain",
                    "%.1f); %d models cached (%.2f evaluated per iteration); result %.1f KB,",
                    "peak heap during the call %.1f KB per cached model\n"),
              p, 1e6 * per_iter, 1e6 * gc_iter, 1e6 * native_iter, cached,
              (cached + attr(res, "numNonIdentifiable")) / long,
              as.numeric(object.size(res)) / 1024 / cached,
              (peak - before) * 1024 / cached))
  two <- median(replicate(3, {
    set.seed(2)
    system.time(suppressWarnings(search_stochastic(space, chain_length = long, chains = 2,
                                                   progress = FALSE)))[["elapsed"]]
  }))
  cat(sprintf("         two chains of %d iterations merged: %.2f s\n", long, two))
}
