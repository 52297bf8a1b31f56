# Searches under future.batchtools plans, whose groups of tasks go as the
# jobs of one batchtools registry submitted in one call, against the same
# searches in this process. The Slurm plan itself runs in test-slurm.R.

skip_without_batchtools <- function() {
  skip_on_cran()
  skip_if_not_installed("future.batchtools")
}

# Runs `code` under the plan `plan(...)`, registries in a folder of its own
# (checked empty or not afterwards by the caller through `folder`).
with_batch_plan <- function(..., code, folder = tempfile("quillmoor-batch-")) {
  old_opts <- options(future.cache.path = folder)
  old <- suppressWarnings(future::plan(...))
  on.exit({
    future::plan(old)
    options(old_opts)
  })
  code
}

test_that("the cluster functions and resources of a plan are read, or the reason not", {
  skip_without_batchtools()
  template <- system.file("templates", "slurm-quillmoor.tmpl", package = "quillmoor")
  cf <- function(...) batchtools::makeClusterFunctionsInteractive(external = TRUE)
  cases <- list(
    sequential = list(plan = list(future::sequential), is = NULL),
    multisession = list(plan = list(future::multisession, workers = 2), is = NULL),
    # its jobs run in this process: nothing to submit
    interactive = list(plan = list(future.batchtools::batchtools_interactive), is = NULL),
    local = list(plan = list(future.batchtools::batchtools_local), is = "Interactive"),
    multicore = list(plan = list(future.batchtools::batchtools_multicore, workers = 2),
                     is = "Multicore"),
    slurm = list(plan = list(future.batchtools::batchtools_slurm, template = template,
                             resources = list(walltime = "00:05:00", memory = "200M"),
                             scheduler.latency = 0.25),
                 is = "Slurm", latency = 0.25,
                 resources = list(walltime = "00:05:00", memory = "200M")),
    slurm_defaults = list(plan = list(future.batchtools::batchtools_slurm, template = template),
                          is = "Slurm", latency = 1, resources = list()),
    sge = list(plan = list(future.batchtools::batchtools_sge, template = template), is = "SGE"),
    custom = list(plan = list(future.batchtools::batchtools_custom, cluster.functions = cf()),
                  is = "Interactive"),
    custom_none = list(plan = list(future.batchtools::batchtools_custom),
                       why = "no cluster functions"),
    no_template = list(plan = list(future.batchtools::batchtools_slurm,
                                   template = file.path(tempdir(), "no-such-template.tmpl")),
                       why = "could not be set up"),
    registry = list(plan = list(future.batchtools::batchtools_slurm, template = template,
                                registry = list(file.dir = tempdir())),
                    why = "registry options"),
    bad_resources = list(plan = list(future.batchtools::batchtools_slurm, template = template,
                                     resources = "1G"),
                         why = "resources are not a list"))
  for (label in names(cases)) {
    case <- cases[[label]]
    got <- do.call(with_batch_plan, c(case$plan, list(code = quote(quillmoor:::batch_plan()))))
    if (!is.null(case$why)) {
      expect_type(got, "character")
      expect_match(got, case$why, label = label)
    } else if (is.null(case$is)) {
      expect_null(got, label = label)
    } else {
      expect_type(got, "list")
      expect_identical(got$cluster_functions$name, case$is, label = label)
      if (!is.null(case$latency)) {
        expect_identical(got$cluster_functions$scheduler.latency, case$latency, label = label)
      }
      if (!is.null(case$resources)) {
        expect_identical(got$resources, case$resources, label = label)
      }
    }
  }
  # the CPUs of a job: a count in the resource ncpus, or one
  cpus <- list(list(list(), 1L), list(list(ncpus = 3), 3L), list(list(ncpus = 2L), 2L),
               list(list(ncpus = "4"), 1L), list(list(ncpus = 0), 1L),
               list(list(ncpus = NA_real_), 1L), list(list(ncpus = c(2, 3)), 1L))
  for (case in cpus) {
    expect_identical(quillmoor:::batch_cpus(case[[1L]]), case[[2L]],
                     label = deparse(case[[1L]]))
  }
  # the option turns the path off under any plan
  old <- options(quillmoor.batch_jobs = FALSE)
  on.exit(options(old), add = TRUE)
  expect_null(with_batch_plan(future.batchtools::batchtools_local,
                              code = quillmoor:::batch_plan()))
})

test_that("searches as jobs of one registry give the search in this process to the last bit", {
  skip_without_batchtools()
  old_opt <- options(quillmoor.search_tasks = 23L, quillmoor.future_trace = TRUE)
  on.exit(options(old_opt), add = TRUE)
  spaces <- enum_spaces(enum_data())
  in_process <- lapply(spaces, search_exhaustive, progress = FALSE)
  best <- lapply(spaces, function(space) {
    quillmoor:::stream_search(space, "dependent", 7, NULL, FALSE, NULL)
  })
  chain_kinds <- c("splines", "factor", "poisson")
  chains_in_process <- lapply(spaces[chain_kinds], function(space) {
    set.seed(31)
    search_stochastic(space, chain_length = 120, chains = 3, progress = FALSE)
  })
  plans <- list(local = list(future.batchtools::batchtools_local),
                multicore3 = list(future.batchtools::batchtools_multicore, workers = 3),
                # one job on three CPUs: its ranges in three processes
                local_ncpus3 = list(future.batchtools::batchtools_local,
                                    resources = list(ncpus = 3)))
  if (!future::supportsMulticore()) plans$multicore3 <- plans$local_ncpus3 <- NULL
  for (plan in names(plans)) {
    folder <- tempfile("quillmoor-batch-")
    do.call(with_batch_plan, c(plans[[plan]], list(folder = folder, code = quote({
      workers <- future::nbrOfWorkers()
      for (kind in names(spaces)) {
        info <- paste(plan, kind)
        seed_before <- get0(".Random.seed", envir = globalenv())
        expect_identical(search_exhaustive(spaces[[kind]], cluster = "future",
                                           progress = FALSE),
                         in_process[[kind]], info = info)
        # batchtools draws no seed from the session
        expect_identical(get0(".Random.seed", envir = globalenv()), seed_before, info = info)
        # one job per worker, all submitted in one call, every range once
        trace <- quillmoor:::future_trace()
        n_ranges <- length(quillmoor:::new_enumeration(spaces[[kind]], "dependent", 1)$tasks)
        expect_identical(nrow(trace), as.integer(min(workers, n_ranges)), info = info)
        expect_identical(unique(trace$call), 1L, info = info)
        expect_identical(sum(trace$tasks), n_ranges, info = info)
        expect_false(anyNA(trace$back_at), info = info)
        # the best 7 with the floor sent with the ranges: the same merge
        expect_identical(quillmoor:::stream_search(spaces[[kind]], "dependent", 7, "future",
                                                   FALSE, NULL),
                         best[[kind]], info = info)
      }
      for (kind in chain_kinds) {
        set.seed(31)
        expect_identical(search_stochastic(spaces[[kind]], chain_length = 120, chains = 3,
                                           cluster = "future", progress = FALSE),
                         chains_in_process[[kind]], info = paste(plan, kind, "chains"))
      }
      # given configurations: more tasks than workers, in one job per worker
      configs <- quillmoor:::enumerate_models(spaces$factor)[c(3, 9, 1, 14, 7, 5, 11, 2), ]
      expect_identical(search_exhaustive(spaces$factor, models = configs, cluster = "future",
                                         progress = FALSE),
                       search_exhaustive(spaces$factor, models = configs, progress = FALSE),
                       info = paste(plan, "given models"))
    }))))
    # a search that ends leaves no registry behind
    expect_identical(list.files(folder), character(0), info = plan)
  }
})

# Runs `fun` on twelve tasks under the current plan, in groups or a task per
# job as run_tasks() gives them.
run_batch <- function(fun, shared = list(), grouped = FALSE) {
  tasks <- lapply(1:12, function(i) list(id = i, range = c(10 * (i - 1), 10 * i)))
  got <- integer(0)
  quillmoor:::with_backend("future", function(backend) {
    quillmoor:::run_tasks(backend, tasks, fun, shared, function(id, value) got[id] <<- value,
                          grouped = grouped)
  })
  got
}

test_that("a failed job is submitted again once, and a second failure names its ranges", {
  skip_without_batchtools()
  flags <- function() vapply(1:12, function(i) tempfile(), "")
  plans <- list(local = list(future.batchtools::batchtools_local),
                multicore3 = list(future.batchtools::batchtools_multicore, workers = 3))
  if (!future::supportsMulticore()) plans$multicore3 <- NULL
  # (the job gets the function with what it calls in its environment)
  pid_task <- local({
    kill_task <- killing_task
    function(task, shared) {
      value <- kill_task(task, shared)
      if (task$id == 3) Sys.getpid() else value
    }
  })
  for (plan in names(plans)) {
    folder <- tempfile("quillmoor-batch-")
    do.call(with_batch_plan, c(plans[[plan]], list(folder = folder, code = quote({
      # the job that ran range 3 ends its process the first time: the job is
      # submitted again and every range comes back, the retried one from a
      # process of the plan, not this one
      shared <- list(kill = 3, always = integer(0), fail = integer(0), flags = flags())
      got <- suppressWarnings(run_batch(pid_task, shared, grouped = TRUE))
      expect_identical(got[-3], (1:12)[-3], info = plan)
      expect_false(got[3] == Sys.getpid(), info = plan)
      expect_true(file.exists(shared$flags[3]), info = plan)
      # a job that ends its process every time stops the search, naming its
      # ranges and what to check, and its registry is kept for the logs
      shared <- list(kill = integer(0), always = 5, fail = integer(0), flags = flags())
      err <- tryCatch(suppressWarnings(run_batch(killing_task, shared, grouped = TRUE)),
                      error = identity)
      expect_s3_class(err, "error")
      expect_match(conditionMessage(err),
                   "the range of models [0-9,]+ to [0-9,]+ failed: its jobs failed twice",
                   info = plan)
      expect_match(conditionMessage(err), "logs are kept in", info = plan)
      kept <- list.files(folder, full.names = TRUE)
      expect_length(kept, 1L)
      expect_true(grepl(basename(kept), conditionMessage(err), fixed = TRUE), info = plan)
      unlink(kept, recursive = TRUE)
      # an error in a task names that task, without a second run
      shared <- list(kill = integer(0), always = integer(0), fail = 7, flags = flags())
      expect_error(run_batch(killing_task, shared, grouped = TRUE),
                   "the range of models 61 to 70 failed: no such model")
      # tasks not grouped, more than the workers: still one job per worker
      shared <- list(kill = integer(0), always = integer(0), fail = integer(0),
                     flags = flags())
      old <- options(quillmoor.future_trace = TRUE)
      expect_identical(run_batch(killing_task, shared), 1:12)
      options(old)
      expect_identical(nrow(quillmoor:::future_trace()),
                       as.integer(future::nbrOfWorkers()))
    }))))
    expect_identical(list.files(folder), character(0), info = plan)
  }
})

test_that("a job on several CPUs runs its tasks in that many processes, in order", {
  skip_without_batchtools()
  skip_if_not(future::supportsMulticore(), "no forked processes here")
  flags <- function() vapply(1:12, function(i) tempfile(), "")
  pid_of <- local({
    kill_task <- killing_task
    function(task, shared) c(kill_task(task, shared), Sys.getpid())
  })
  with_batch_plan(future.batchtools::batchtools_local, resources = list(ncpus = 3), code = {
    # the time estimate counts three tasks at once
    expect_identical(quillmoor:::with_backend("future", quillmoor:::backend_workers), 3L)
    shared <- list(kill = integer(0), always = integer(0), fail = integer(0), flags = flags())
    got <- list()
    tasks <- lapply(1:12, function(i) list(id = i, range = c(10 * (i - 1), 10 * i)))
    quillmoor:::with_backend("future", function(backend) {
      quillmoor:::run_tasks(backend, tasks, pid_of, shared,
                            function(id, value) got[[id]] <<- value, grouped = TRUE)
    })
    ids <- vapply(got, `[`, numeric(1), 1L)
    pids <- vapply(got, `[`, numeric(1), 2L)
    expect_identical(ids, as.numeric(1:12))
    # one job (the plan has one worker), three processes of four consecutive
    # tasks each, none of them this one
    expect_identical(as.vector(table(pids)[as.character(unique(pids))]), c(4L, 4L, 4L))
    expect_identical(unique(pids[1:4]), pids[1L])
    expect_false(any(pids == Sys.getpid()))
    # a task's error in one of the processes names that task
    shared$fail <- 7
    expect_error(run_batch(killing_task, shared, grouped = TRUE),
                 "the range of models 61 to 70 failed: no such model")
    # a process that ends fails the job, which runs again; every time, and
    # the search stops naming the job's ranges
    shared <- list(kill = 6, always = integer(0), fail = integer(0), flags = flags())
    expect_identical(run_batch(killing_task, shared, grouped = TRUE), 1:12)
    expect_true(file.exists(shared$flags[6]))
    shared <- list(kill = integer(0), always = 10, fail = integer(0), flags = flags())
    expect_error(run_batch(killing_task, shared, grouped = TRUE),
                 "models 1 to 120 failed: its jobs failed twice.*ended without its results")
  })
})

test_that("a plan whose cluster functions cannot be read runs one future per group", {
  skip_without_batchtools()
  old_opt <- options(quillmoor.search_tasks = 9L)
  on.exit(options(old_opt), add = TRUE)
  space <- enum_spaces(enum_data())$linear
  local <- search_exhaustive(space, progress = FALSE)
  with_batch_plan(future.batchtools::batchtools_local, registry = list(clean = TRUE), code = {
    expect_message(on_plan <- search_exhaustive(space, cluster = "future", progress = FALSE),
                   "one future at a time.*registry options")
    expect_identical(on_plan, local)
  })
})
