# What a search under a future.batchtools Slurm plan spends on submission.
#
#   QUILLMOOR_SLURM_CPUS=8 bash tools/slurm.sh up
#                                       (as root: the one-host test cluster, 8 slots)
#   USER=$(id -un) Rscript bench/slurm-submission.R
#   QUILLMOOR_BENCH_RANGES=64 QUILLMOOR_BENCH_WORKERS=64,8 QUILLMOOR_BENCH_P=12 ...
#   QUILLMOOR_BENCH_LATENCY=0.1 ...     (batchtools' scheduler.latency, default 1 s)
#   QUILLMOOR_BENCH_FUTURES=1 ...       (one future per job: option quillmoor.batch_jobs FALSE)
#   QUILLMOOR_BENCH_NCPUS=8 QUILLMOOR_BENCH_WORKERS=1 ...
#                                       (jobs of 8 CPUs each: resources ncpus = 8)
#   QUILLMOOR_BENCH_P=30 QUILLMOOR_BENCH_RANGES=512 QUILLMOOR_BENCH_WORKERS=8 \
#     QUILLMOOR_BENCH_COMPARE=14 QUILLMOOR_BENCH_EMPTY=0 ...
#                                       (2^30 models against 14 local workers)
#
# A normal linear-only space of 2^p models (n = 500) is enumerated with
# `cluster = "future"` under future.batchtools::batchtools_slurm with the
# package's job template, in R ranges (option quillmoor.search_tasks), for
# each number of workers (futures at once) in turn. Reported: the wall time of
# the search and that time per range, and what the search's own trace
# (option quillmoor.future_trace) recorded: each call that created and
# submitted jobs (the search writes the registry and the jobs' files, runs
# sbatch for each job, and batchtools sleeps its scheduler.latency once), how
# long it took and when it ended, their sum against the search's wall time
# (the share of submission), and when each job's value was back; then the time of
# creating R futures that do nothing under the same plan, one after another,
# per future, and the time until all their values are back. The search's result is checked against the search in
# this process with the same ranges: identical. With QUILLMOOR_BENCH_LATENCY
# the plan passes scheduler.latency to batchtools' Slurm functions: the time
# batchtools sleeps after each submission (its default is 1 s). The search
# runs its ranges in one job per worker of a batchtools plan, all the jobs of
# one batchtools registry submitted in one call (the trace gives each job
# its share of that call's time), so the numbers of jobs and of calls are
# reported too. QUILLMOOR_BENCH_COMPARE = k
# compares with the search on k local workers instead of in this process;
# QUILLMOOR_BENCH_EMPTY=0 leaves out the empty futures; QUILLMOOR_BENCH_FUTURES=1
# makes the search submit one future per job, one after another, as under
# other plans; QUILLMOOR_BENCH_NCPUS=k gives each job k CPUs (the template's
# resource ncpus), on which it runs its ranges in k processes.

script_path <- function() {
  arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
  if (length(arg)) normalizePath(sub("^--file=", "", arg[1L])) else
    normalizePath("bench/slurm-submission.R", mustWork = FALSE)
}
root <- dirname(dirname(script_path()))
lib <- Sys.getenv("QUILLMOOR_LIB", file.path(root, ".lib"))
.libPaths(c(lib, .libPaths()))
suppressPackageStartupMessages(library(quillmoor))
if (!nzchar(Sys.getenv("USER"))) stop("set $USER (future.batchtools needs it)")

env_int <- function(name, default) {
  as.integer(strsplit(Sys.getenv(name, default), ",")[[1L]])
}
ranges <- env_int("QUILLMOOR_BENCH_RANGES", "64")
workers <- env_int("QUILLMOOR_BENCH_WORKERS", "64,8")
p <- env_int("QUILLMOOR_BENCH_P", "12")
latency <- Sys.getenv("QUILLMOOR_BENCH_LATENCY")
ncpus <- Sys.getenv("QUILLMOOR_BENCH_NCPUS")
slurm_plan <- function(workers) {
  resources <- list(walltime = "00:10:00", memory = "500M")
  if (nzchar(ncpus)) resources$ncpus <- as.integer(ncpus)
  args <- list(future.batchtools::batchtools_slurm, template = template,
               resources = resources, workers = workers)
  if (nzchar(latency)) args$scheduler.latency <- as.numeric(latency)
  do.call(future::plan, args)
}

set.seed(1)
n <- 500
x <- matrix(rnorm(n * p), n, p, dimnames = list(NULL, paste0("x", seq_len(p))))
d <- data.frame(x, y = x[, 1] - 0.5 * x[, 2] + 0.3 * x[, 3] + rnorm(n))
space <- model_space(reformulate(colnames(x), "y"), d, degrees = 0:1)

options(quillmoor.search_tasks = ranges,
        future.cache.path = file.path(tempdir(), "future"))
compare <- Sys.getenv("QUILLMOOR_BENCH_COMPARE")
t_local <- system.time(local <- search_exhaustive(
  space, cluster = if (nzchar(compare)) as.integer(compare), progress = FALSE))[["elapsed"]]
cat(sprintf("2^%d models, %d ranges, n = %d, scheduler.latency %s, %s CPU(s) per job, %s; %s %.2f s\n",
            p, ranges, n, if (nzchar(latency)) latency else "default",
            if (nzchar(ncpus)) ncpus else "1",
            if (identical(Sys.getenv("QUILLMOOR_BENCH_FUTURES"), "1")) "one future per job" else
              "one registry",
            if (nzchar(compare)) paste("on", compare, "local workers") else "in this process",
            t_local))

template <- system.file("templates", "slurm-quillmoor.tmpl", package = "quillmoor")
options(quillmoor.future_trace = TRUE)
if (identical(Sys.getenv("QUILLMOOR_BENCH_FUTURES"), "1")) options(quillmoor.batch_jobs = FALSE)
for (w in workers) {
  slurm_plan(w)
  t <- system.time(res <- search_exhaustive(space, cluster = "future", progress = FALSE))
  stopifnot(identical(res, local))
  wall <- t[["elapsed"]]
  trace <- quillmoor:::future_trace()
  submitting <- sum(trace$submit_seconds)
  # Jobs that one call submitted share its number and its time.
  call_seconds <- tapply(trace$submit_seconds, trace$call, sum)
  call_end <- tapply(trace$submit_at, trace$call, min) + call_seconds
  cat(sprintf(paste0("workers %3d: search %6.1f s in %d jobs (futures) submitted in %d ",
                     "calls, %.2f s per range (identical: TRUE)\n"),
              w, wall, nrow(trace), length(call_seconds), wall / ranges))
  cat(sprintf(paste0("  submission: %.1f s in the calls that create and submit jobs, ",
                     "%.1f%% of the search's wall time; the last call ended %.1f s ",
                     "into the jobs' part, the last value back at %.1f s\n"),
              submitting, 100 * submitting / wall,
              max(call_end), max(trace$back_at, na.rm = TRUE)))
  cat(sprintf("  per call (s): %s\n",
              paste(sprintf("%.2f", call_seconds), collapse = " ")))
  cat(sprintf("  submitted at (s): %s\n  back at (s): %s\n",
              paste(sprintf("%.1f", trace$submit_at), collapse = " "),
              paste(sprintf("%.1f", trace$back_at), collapse = " ")))
}
options(quillmoor.future_trace = NULL)
if (identical(Sys.getenv("QUILLMOOR_BENCH_EMPTY"), "0")) quit(save = "no")

slurm_plan(ranges)
start <- proc.time()[["elapsed"]]
fs <- lapply(seq_len(ranges), function(i) future::future(i, packages = character(0)))
submitted <- proc.time()[["elapsed"]] - start
values <- unlist(future::value(fs))
stopifnot(identical(values, seq_len(ranges)))
all_back <- proc.time()[["elapsed"]] - start
cat(sprintf("%d empty futures: created in %.1f s (%.2f s each), all values back after %.1f s\n",
            ranges, submitted, submitted / ranges, all_back))
future::plan(future::sequential)
