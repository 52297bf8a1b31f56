# Benchmark of the enumeration on local workers.
#
#   Rscript bench/parallel-search.R                (from the repository root)
#   QUILLMOOR_BENCH_SIZES=20,24,27 QUILLMOOR_BENCH_WORKERS=1,2,4,8,14 Rscript bench/parallel-search.R
#
# Spaces: normal linear-only spaces of 2^p models (p covariates, n = 500,
# AR(1) correlation 0.3, four true effects) and a logistic additive space of
# 729 models (MASS::Pima.tr, six covariates, degrees 0, 1, 3) and the same
# with skin thickness, 2187 models. Each is
# enumerated by search_exhaustive() on 1, 2, 4, ... local workers started
# beforehand as `cluster = k` starts them (its start-up is timed apart), and in
# this process for comparison. Reported: wall time of the search, models per
# second, parallel efficiency (time on one worker / (k * time on k workers)),
# and the peak resident memory (VmHWM) of the master and of the largest worker.
# Every measurement runs in its own R process, so its peaks are its own. The
# results of every run are checked against the one-worker run: identical.
#
# First, on one core in this process: microseconds per model of one range of
# the 2^20 space (p = 20) as the enumeration runs it (a linear-only space goes
# through the stack of Cholesky columns) and one model at a time from scratch
# (the test-build probe cpp_streamRangeOneByOne), for both priors on g and
# both Bayes factor methods, with the largest difference of the kept log
# marginal likelihoods; the same for additive spaces of 6 to 10 smooth
# covariates (the stack of spline blocks). QUILLMOOR_BENCH_PER_MODEL=false
# skips both.
#
# Last, the efficiency of the logistic spaces on 14 workers from interleaved
# runs (QUILLMOOR_BENCH_PAIRS=glm,glm7 and QUILLMOOR_BENCH_PAIR_WORKERS=14;
# an empty QUILLMOOR_BENCH_PAIRS skips them): see pairs_child().

script_path <- function() {
  arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
  if (length(arg)) normalizePath(sub("^--file=", "", arg[1L])) else
    normalizePath("bench/parallel-search.R", mustWork = FALSE)
}
root <- dirname(dirname(script_path()))
lib <- Sys.getenv("QUILLMOOR_LIB", file.path(root, ".lib"))

peak_kb <- function() {
  line <- grep("^VmHWM", readLines("/proc/self/status"), value = TRUE)
  as.numeric(gsub("[^0-9]", "", line))
}

make_space <- function(kind, ...) {
  if (kind == "glm7") {
    return(quillmoor::model_space(type ~ npreg + glu + bp + skin + bmi + ped + age,
                                  data = MASS::Pima.tr, family = binomial(),
                                  degrees = c(0, 1, 3), basis_dim = 5,
                                  control = quillmoor::glm_options(verbose = FALSE)))
  }
  if (kind == "glm") {
    return(quillmoor::model_space(type ~ npreg + glu + bp + bmi + ped + age, data = MASS::Pima.tr,
                                  family = binomial(), degrees = c(0, 1, 3), basis_dim = 5,
                                  control = quillmoor::glm_options(verbose = FALSE)))
  }
  p <- as.integer(kind)
  set.seed(p)
  n <- 500
  S <- 0.3^abs(outer(seq_len(p), seq_len(p), "-"))
  X <- matrix(rnorm(n * p), n) %*% chol(S)
  colnames(X) <- sprintf("x%02d", seq_len(p))
  beta <- c(1, -0.8, 0.6, 0.4, rep(0, p - 4))
  d <- as.data.frame(X)
  d$y <- drop(X %*% beta) + rnorm(n)
  quillmoor::model_space(y ~ ., data = d, degrees = 0:1, ...)
}

# Microseconds per model of the range [0, 2^log2_models) of the p = 20 space,
# through the enumeration and one model at a time, keeping the best 1000.
per_model <- function(g_prior, bayes_factor, log2_models = 20, log2_scratch = 18) {
  .libPaths(c(lib, .libPaths()))
  space <- make_space("20", g_prior = g_prior, bayes_factor = bayes_factor)
  keep <- 1000
  reps <- 3
  walk_s <- median(replicate(reps, system.time(quillmoor:::native_stream_range(
    "normal", space$data, "dependent", c(0, 2^log2_models), keep))[["elapsed"]]))
  one_by_one <- function() {
    .Call("cpp_streamRangeOneByOne", space$data, "dependent", c(0, 2^log2_scratch), keep,
          PACKAGE = "quillmoor")
  }
  scratch_s <- median(replicate(reps, system.time(one_by_one())[["elapsed"]]))
  one <- one_by_one()
  walked_part <- quillmoor:::native_stream_range("normal", space$data, "dependent",
                                                 c(0, 2^log2_scratch), keep)
  data.frame(g_prior = g_prior, bayes_factor = bayes_factor,
             walk_us = round(1e6 * walk_s / 2^log2_models, 3),
             one_by_one_us = round(1e6 * scratch_s / 2^log2_scratch, 3),
             speed_up = round((scratch_s / 2^log2_scratch) / (walk_s / 2^log2_models), 1),
             same_models = identical(walked_part$index, one$index),
             max_abs_diff = signif(max(abs(walked_part$logMargLik - one$logMargLik)), 2))
}

# Microseconds per model of additive spaces (p smooth covariates, degrees
# 0:4, n = 500): the first models of the enumeration through the stack of
# spline blocks and one model at a time from scratch.
per_model_additive <- function(p, basis_dim, models = 2^17, scratch = 2^15) {
  .libPaths(c(lib, .libPaths()))
  set.seed(5)
  n <- 500
  d <- as.data.frame(matrix(runif(n * p), n))
  d$y <- sin(6 * d$V1) + d$V2^2 + d$V3 + rnorm(n, sd = 0.5)
  space <- quillmoor::model_space(y ~ ., data = d, degrees = 0:4, basis_dim = basis_dim)
  size <- quillmoor:::space_size(space)
  models <- min(models, size)
  scratch <- min(scratch, models)
  keep <- 1000
  walk <- function(m) quillmoor:::native_stream_range("normal", space$data, "dependent", c(0, m),
                                                      keep)
  one_by_one <- function(m) {
    .Call("cpp_streamRangeOneByOne", space$data, "dependent", c(0, m), keep,
          PACKAGE = "quillmoor")
  }
  walk_s <- median(replicate(3, system.time(walk(models))[["elapsed"]]))
  scratch_s <- median(replicate(3, system.time(one_by_one(scratch))[["elapsed"]]))
  a <- walk(scratch)
  b <- one_by_one(scratch)
  data.frame(covariates = p, basis_dim = basis_dim, space = size,
             walk_us = round(1e6 * walk_s / models, 2),
             one_by_one_us = round(1e6 * scratch_s / scratch, 2),
             speed_up = round((scratch_s / scratch) / (walk_s / models), 1),
             same_models = identical(a$index, b$index),
             max_abs_diff = signif(max(abs(a$logMargLik - b$logMargLik)), 2))
}

# ---- One measurement (a child process) -----------------------------------------

child <- function(kind, workers, out) {
  .libPaths(c(lib, .libPaths()))
  suppressPackageStartupMessages(library(quillmoor))
  space <- make_space(kind)
  start_up <- NA
  cl <- NULL
  if (workers > 0) {
    start_up <- system.time(cl <- quillmoor:::local_cluster(workers))[["elapsed"]]
    # A first small search loads the package on the workers.
    start_up <- start_up + system.time(
      search_exhaustive(make_space("4"), cluster = cl, progress = FALSE))[["elapsed"]]
  }
  gc(reset = TRUE)
  elapsed <- system.time(res <- suppressMessages(
    search_exhaustive(space, cluster = cl, progress = FALSE)))[["elapsed"]]
  worker_peak <- if (!is.null(cl)) max(unlist(parallel::clusterCall(cl, peak_kb))) else NA
  if (!is.null(cl)) parallel::stopCluster(cl)
  saveRDS(list(kind = kind, workers = workers, start_up = start_up, elapsed = elapsed,
               models = attr(res, "numModels"), master_peak = peak_kb(),
               worker_peak = worker_peak,
               check = list(head = as.data.frame(res)[seq_len(min(100, nrow(res))), ],
                            lnc = attr(res, "logNormConst"),
                            incl = inclusion_probs(res))), out)
}

# Parallel efficiency from interleaved runs: one cluster of k workers; each
# round times a search on its first worker alone and the median of three on
# all k, so that the two are timed seconds apart, not minutes (this
# machine's speed has drifted by up to a factor of two within an hour).
# Reported: each round's efficiency and their median.
pairs_child <- function(kind, k, rounds, out) {
  .libPaths(c(lib, .libPaths()))
  suppressPackageStartupMessages(library(quillmoor))
  space <- make_space(kind)
  cl <- quillmoor:::local_cluster(k)
  on.exit(parallel::stopCluster(cl), add = TRUE)
  run <- function(nodes) {
    system.time(suppressWarnings(suppressMessages(
      search_exhaustive(space, cluster = nodes, progress = FALSE))))[["elapsed"]]
  }
  # The first search of each loads the package and the data on its workers.
  run(cl)
  run(cl[1L])
  times <- t(replicate(rounds, c(one = run(cl[1L]), all = median(replicate(3, run(cl))))))
  saveRDS(list(kind = kind, workers = k, one = times[, "one"], all = times[, "all"],
               efficiency = times[, "one"] / (k * times[, "all"])), out)
}

args <- commandArgs(TRUE)
if (length(args) && args[1L] == "--child") {
  child(args[2L], as.integer(args[3L]), args[4L])
  quit(save = "no")
}
if (length(args) && args[1L] == "--pairs") {
  pairs_child(args[2L], as.integer(args[3L]), as.integer(args[4L]), args[5L])
  quit(save = "no")
}

# ---- The runs --------------------------------------------------------------------

sizes <- strsplit(Sys.getenv("QUILLMOOR_BENCH_SIZES", "20,24"), ",")[[1L]]
workers <- as.integer(strsplit(Sys.getenv("QUILLMOOR_BENCH_WORKERS", "0,1,2,4,8,14"), ",")[[1L]])
kinds <- c(sizes, "glm", "glm7")

run_child <- function(kind, k) {
  out <- tempfile(fileext = ".rds")
  status <- system2(file.path(R.home("bin"), "Rscript"),
                    c("--vanilla", shQuote(script_path()), "--child", kind, k, out))
  if (status != 0) stop("the run of ", kind, " on ", k, " workers failed")
  readRDS(out)
}

cat(sprintf("quillmoor parallel enumeration, %s, %d cores, load average %s\n",
            format(Sys.time(), "%Y-%m-%d %H:%M"), parallel::detectCores(),
            paste(readLines("/proc/loadavg"), collapse = " ")))
if (!tolower(Sys.getenv("QUILLMOOR_BENCH_PER_MODEL", "true")) %in% c("false", "0", "no")) {
  cat("\nMicroseconds per model, p = 20, one core:\n")
  per <- do.call(rbind, lapply(list(c("hyper-g/n", "integral"), c("hyper-g", "integral"),
                                    c("hyper-g/n", "laplace"), c("hyper-g", "laplace")),
                               function(x) per_model(x[1], x[2])))
  print(per, row.names = FALSE)
  cat("\nMicroseconds per model, additive spaces (degrees 0:4, n = 500), one core:\n")
  per <- do.call(rbind, lapply(list(c(6, 6), c(8, 6), c(8, 10), c(10, 8)),
                               function(x) per_model_additive(x[1], x[2])))
  print(per, row.names = FALSE)
  cat("\n")
}
rows <- list()
for (kind in kinds) {
  base <- NULL
  for (k in workers) {
    r <- run_child(kind, k)
    if (k == 1) base <- r
    same <- if (is.null(base) || k <= 1) NA else identical(r$check, base$check)
    rows[[length(rows) + 1L]] <- data.frame(
      space = switch(kind, glm = "glm 729", glm7 = "glm 2187", paste0("2^", kind)),
      workers = if (k == 0) "process" else as.character(k),
      start_up_s = round(r$start_up, 2), search_s = round(r$elapsed, 2),
      models_per_s = round(r$models / r$elapsed),
      efficiency = if (!is.null(base) && k >= 1) round(base$elapsed / (k * r$elapsed), 2) else NA,
      master_MB = round(r$master_peak / 1024), worker_MB = round(r$worker_peak / 1024),
      identical_to_1 = same)
    print(rows[[length(rows)]], row.names = FALSE)
  }
}
cat("\n")
print(do.call(rbind, rows), row.names = FALSE)

pair_kinds <- strsplit(Sys.getenv("QUILLMOOR_BENCH_PAIRS", "glm,glm7"), ",")[[1L]]
pair_workers <- as.integer(Sys.getenv("QUILLMOOR_BENCH_PAIR_WORKERS", "14"))
if (length(pair_kinds) && nzchar(pair_kinds[1L])) {
  cat(sprintf("\nEfficiency on %d workers from interleaved runs (one worker, then %d):\n",
              pair_workers, pair_workers))
  for (kind in pair_kinds) {
    out <- tempfile(fileext = ".rds")
    status <- system2(file.path(R.home("bin"), "Rscript"),
                      c("--vanilla", shQuote(script_path()), "--pairs", kind, pair_workers,
                        5, out))
    if (status != 0) stop("the interleaved runs of ", kind, " failed")
    r <- readRDS(out)
    cat(sprintf("%-9s one worker %s s; %d workers %s s; efficiency %s, median %.2f\n",
                switch(kind, glm = "glm 729", glm7 = "glm 2187", paste0("2^", kind)),
                paste(sprintf("%.2f", r$one), collapse = " "), pair_workers,
                paste(sprintf("%.3f", r$all), collapse = " "),
                paste(sprintf("%.2f", r$efficiency), collapse = " "), median(r$efficiency)))
  }
}
