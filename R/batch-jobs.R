# Tasks as the jobs of one batchtools registry under a future.batchtools
# plan. A future of such a plan is a job with a registry of its own, and
# batchtools sleeps its scheduler.latency (1 s by default) after each
# submission: one future after another, that is most of a short search.
# Here the search writes one registry, maps its groups of tasks as jobs and
# submits them all in one call (one sleep), with the template, resources and
# cluster functions of the user's plan, then collects each job's results as
# it finishes.

# How the current plan runs its jobs: NULL when it is not a future.batchtools
# plan (or the option quillmoor.batch_jobs is FALSE: one future per group,
# as under other plans), a list (cluster functions, resources, the folder for registries)
# when it is one the search can submit to itself, and otherwise the reason
# it cannot, for the message of the fallback to one future per group.
batch_plan <- function(strategy = future::plan("next")) {
  # batchtools_interactive runs its jobs in this process: nothing to submit.
  if (!inherits(strategy, "batchtools") || inherits(strategy, "batchtools_interactive") ||
      isFALSE(getOption("quillmoor.batch_jobs"))) {
    return(NULL)
  }
  if (!requireNamespace("batchtools", quietly = TRUE)) {
    return("the batchtools package cannot be loaded")
  }
  # A plan's arguments are the defaults of its tweaked strategy function.
  args <- as.list(formals(strategy))
  given <- function(name) {
    a <- args[[name]]
    if (is.null(a) || is.language(a)) NULL else a
  }
  registry <- given("registry")
  if (length(registry) > 0L) {
    return("the plan sets registry options, which the search's own registry would not take")
  }
  resources <- given("resources")
  if (is.null(resources)) resources <- list()
  if (!is.list(resources)) return("the plan's resources are not a list")
  makers <- c(slurm = "makeClusterFunctionsSlurm", sge = "makeClusterFunctionsSGE",
              torque = "makeClusterFunctionsTORQUE", lsf = "makeClusterFunctionsLSF",
              openlava = "makeClusterFunctionsOpenLava")
  type <- names(makers)[vapply(paste0("batchtools_", names(makers)), function(cl) {
    inherits(strategy, cl)
  }, logical(1))]
  cf <- tryCatch({
    if (length(type) == 1L) {
      make <- getExportedValue("batchtools", makers[[type]])
      # The arguments of the plan that the cluster functions take (the
      # template, scheduler.latency and the like); a plan without a
      # template gets batchtools' search for one.
      extra <- args[intersect(names(args), names(formals(make)))]
      extra <- extra[!vapply(extra, function(a) is.null(a) || is.language(a), logical(1))]
      do.call(make, extra)
    } else if (inherits(strategy, "batchtools_local")) {
      batchtools::makeClusterFunctionsInteractive(external = TRUE)
    } else if (inherits(strategy, "batchtools_multicore")) {
      batchtools::makeClusterFunctionsMulticore(ncpus = future_workers())
    } else if (inherits(given("cluster.functions"), "ClusterFunctions")) {
      given("cluster.functions")
    } else {
      "the plan gives no cluster functions the search can use"
    }
  }, error = function(e) {
    paste("its cluster functions could not be set up:", conditionMessage(e))
  })
  if (is.character(cf)) return(cf)
  cache <- getOption("future.cache.path", Sys.getenv("R_FUTURE_CACHE_PATH", ".future"))
  list(cluster_functions = cf, resources = resources, folder = cache)
}

# A registry for one search, in a new folder under the plan's folder for
# registries (future.cache.path, which the jobs must see), with the plan's
# cluster functions. batchtools gets a seed of its own: left NULL it would
# draw one from the session's random numbers. The jobs' files are written
# without compression: a job's result is mostly doubles of models (160 MB
# for 512 ranges of 10,000 kept models), which gzip shrinks little and takes
# seconds to write.
batch_registry <- function(plan) {
  dir.create(plan$folder, recursive = TRUE, showWarnings = FALSE)
  if (!dir.exists(plan$folder)) {
    stop(sprintf("the folder '%s' for the search's batch jobs could not be created",
                 plan$folder), call. = FALSE)
  }
  folder <- tempfile("quillmoor-", tmpdir = normalizePath(plan$folder))
  reg <- batchtools::makeRegistry(file.dir = folder, work.dir = getwd(), conf.file = NA,
                                  seed = 1L, make.default = FALSE)
  reg$cluster.functions <- plan$cluster_functions
  reg$compress <- FALSE
  batchtools::saveRegistry(reg = reg)
  reg
}

# What a job runs: loads quillmoor from the master's library, then its group
# of tasks, on `cpus` processes when the plan's resources give the job more
# than one CPU (run_group_on_cpus()). An error of its own comes back as a
# value, so that a job that has run is never taken for one whose process
# failed; a process of the job that ended without its results fails the job
# (batchtools records the error), which then runs again. Its environment is
# the base namespace with worker_load, so that it reaches a job that cannot
# load quillmoor yet.
batch_job <- function(group, fun, shared, lib, paths, cpus) {
  status <- worker_load(lib, paths)
  if (nzchar(status)) {
    return(structure(list(message = paste0("the job could not load quillmoor from the ",
                                           "library '", lib, "': ", status)),
                     class = "quillmoor_job_error"))
  }
  value <- tryCatch(
    get("run_group_on_cpus", envir = asNamespace("quillmoor"))(fun, group, shared, cpus),
    error = function(e) {
      if (inherits(e, "quillmoor_process_lost")) return(e)
      structure(list(message = conditionMessage(e)), class = "quillmoor_job_error")
    })
  if (inherits(value, "quillmoor_process_lost")) stop(value)
  value
}
environment(batch_job) <- list2env(list(worker_load = worker_load), parent = baseenv())

# The CPUs each job has: the resource `ncpus` of the plan (which the
# package's Slurm template asks for as --cpus-per-task), 1 without it.
batch_cpus <- function(resources) {
  n <- resources$ncpus
  if (is.numeric(n) && length(n) == 1L && is.finite(n) && n >= 1) as.integer(n) else 1L
}

# Runs a job's group of tasks on `cpus` processes forked from the job's (on
# a system that forks; in the job's own process otherwise or with one CPU):
# the group cut into that many runs of consecutive tasks, one per process,
# their values joined in the group's order, so that the job returns what
# run_task_group() would. A failed task is named by its place in the group;
# a process that ends without its values signals quillmoor_process_lost.
run_group_on_cpus <- function(fun, group, shared, cpus) {
  cpus <- min(as.integer(cpus), length(group))
  if (cpus <= 1L || .Platform$OS.type != "unix") return(run_task_group(fun, group, shared))
  cuts <- unique(round(length(group) * (0:cpus) / cpus))
  parts <- lapply(seq_len(length(cuts) - 1L), function(i) (cuts[i] + 1L):cuts[i + 1L])
  values <- suppressWarnings(parallel::mclapply(parts, function(ids) {
    run_task_group(fun, group[ids], shared)
  }, mc.cores = length(parts), mc.preschedule = FALSE))
  out <- vector("list", length(group))
  for (i in seq_along(parts)) {
    v <- values[[i]]
    if (inherits(v, "quillmoor_group_error")) {
      v$k <- parts[[i]][v$k]
      return(v)
    }
    if (!is.list(v) || inherits(v, "try-error") || length(v) != length(parts[[i]])) {
      message <- sprintf("a process of the job (tasks %d to %d of its group) ended without %s",
                         parts[[i]][1L], parts[[i]][length(parts[[i]])], "its results")
      stop(structure(class = c("quillmoor_process_lost", "error", "condition"),
                     list(message = message, call = NULL)))
    }
    out[parts[[i]]] <- v
  }
  out
}

# Seconds between looks at the registry for finished jobs, and between asks
# to the scheduler for jobs that have left it without finishing.
batch_poll_seconds <- 0.2
batch_expiry_seconds <- 3

# Runs the tasks `pending` as jobs of one registry: in groups of consecutive
# tasks, one per worker of the plan (all tasks in groups when there are more
# than workers, each its own job otherwise), all submitted in one call, and
# each group's results handed to `done()` as its job finishes. A job that
# fails (its process ended, the scheduler lost it, batchtools recorded an
# error) is submitted again once, as a new job of the scheduler; a second
# failure stops the search naming the group's tasks and what to check, and
# leaves the registry for its logs. An error in a task stops the search
# naming it. Jobs still queued or running when the search stops are killed.
run_batch_tasks <- function(plan, backend, tasks, fun, shared, done, pending,
                            prepare = identity, grouped = FALSE, tracer = NULL) {
  if (length(pending) == 0L) return(invisible(NULL))
  groups <- if (grouped || length(pending) > backend$n) {
    group_tasks(pending, backend$n, 1L)
  } else {
    as.list(pending)
  }
  group_task <- function(g) group_task_of(tasks, groups[[g]])
  old <- options(batchtools.verbose = FALSE, batchtools.progress = FALSE)
  on.exit(options(old), add = TRUE)
  # batchtools draws the registry's and the jobs' names from the session's
  # random numbers: the session's state is left as the search found it, as
  # under other plans.
  seed <- get0(".Random.seed", envir = globalenv(), inherits = FALSE)
  on.exit({
    if (is.null(seed)) {
      if (exists(".Random.seed", envir = globalenv(), inherits = FALSE)) {
        rm(".Random.seed", envir = globalenv())
      }
    } else {
      assign(".Random.seed", seed, envir = globalenv())
    }
  }, add = TRUE)
  clock <- function() proc.time()[["elapsed"]]
  started <- clock()
  reg <- batch_registry(plan)
  keep <- FALSE
  finished <- FALSE
  on.exit({
    if (!finished) batch_kill(reg)
    if (!keep) unlink(reg$file.dir, recursive = TRUE)
  }, add = TRUE)
  batchtools::batchMap(batch_job, group = lapply(groups, function(ids) {
    lapply(tasks[ids], prepare)
  }), more.args = list(fun = fun, shared = shared, lib = package_library(),
                       paths = .libPaths(), cpus = batch_cpus(plan$resources)), reg = reg)
  submit <- function(jobs, since) {
    batchtools::submitJobs(ids = jobs, resources = plan$resources, reg = reg)
    if (!is.null(tracer)) {
      tracer$batch(jobs, lengths(groups[jobs]), since, clock() - since)
    }
  }
  submit(seq_along(groups), started)
  runs <- rep(1L, length(groups))
  delivered <- logical(length(groups))
  last_expiry <- clock()
  failed <- function(g, reason) {
    if (runs[g] >= 2L) {
      keep <<- TRUE
      task_failed(group_task(g), g, paste0(
        "its jobs failed twice: ", reason, future_failure_hint(),
        "; the jobs' files and logs are kept in ", reg$file.dir))
    }
    runs[g] <<- runs[g] + 1L
    batchtools::resetJobs(ids = g, reg = reg)
    submit(g, clock())
  }
  while (!all(delivered)) {
    ready <- setdiff(batchtools::findDone(reg = reg)$job.id, which(delivered))
    for (g in ready) {
      values <- batchtools::loadResult(g, reg = reg)
      delivered[g] <- TRUE
      if (!is.null(tracer)) tracer$back(g, TRUE)
      if (inherits(values, "quillmoor_job_error")) {
        task_failed(group_task(g), g, values$message)
      }
      deliver_group(groups[[g]], tasks, values, done)
    }
    if (all(delivered)) break
    errors <- setdiff(batchtools::findErrors(reg = reg)$job.id, which(delivered))
    for (g in errors) {
      message <- batchtools::getErrorMessages(g, reg = reg)$message
      failed(g, paste("batchtools recorded the error", sQuote(message[1L], FALSE)))
    }
    if (length(ready) == 0L && clock() - last_expiry >= batch_expiry_seconds) {
      last_expiry <- clock()
      for (g in batch_expired(reg, which(!delivered))) {
        failed(g, "its job ended without a result")
      }
    }
    if (length(ready) == 0L) Sys.sleep(batch_poll_seconds)
  }
  finished <- TRUE
  if (!is.null(tracer)) tracer$store()
  invisible(NULL)
}

# Hands the values of a group's tasks to `done()`; a task of the group that
# failed stops the search naming it.
deliver_group <- function(ids, tasks, values, done) {
  if (inherits(values, "quillmoor_group_error")) {
    task_failed(tasks[[ids[values$k]]], ids[values$k], values$message)
  }
  for (k in seq_along(ids)) done(ids[k], values[[k]])
}

# The jobs among `jobs` that have left the scheduler without a result or an
# error. A job that ends writes its result before it leaves, so one that
# looks gone is asked about again after a moment, when a result written
# just before the first look has reached this process.
batch_expired <- function(reg, jobs) {
  gone <- intersect(batchtools::findExpired(ids = jobs, reg = reg)$job.id, jobs)
  if (length(gone) == 0L) return(integer(0))
  Sys.sleep(batch_poll_seconds)
  intersect(batchtools::findExpired(ids = gone, reg = reg)$job.id, gone)
}

# Kills the jobs of the registry still queued or running (a search that
# stopped on an error or an interrupt).
batch_kill <- function(reg) {
  try(suppressMessages({
    on_system <- batchtools::findOnSystem(reg = reg)
    if (nrow(on_system) > 0L) batchtools::killJobs(on_system, reg = reg)
  }), silent = TRUE)
  invisible(NULL)
}
