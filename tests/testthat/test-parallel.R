# The streamed enumeration (ranges and their merge), the backends that run
# searches, the chains' random-number streams, retries and checkpoints.

par_quiet <- function(expr) {
  utils::capture.output(value <- expr)
  value
}

par_data <- function(n = 60, seed = 7) {
  set.seed(seed)
  d <- data.frame(x1 = runif(n), x2 = runif(n), x3 = rbinom(n, 1, 0.5), x4 = rnorm(n),
                  f = factor(sample(c("a", "b", "c"), n, replace = TRUE)))
  d$y <- 0.6 * sin(2 * pi * d$x1) + 0.3 * d$x2 + 0.4 * (d$f == "b") + rnorm(n, sd = 0.8)
  d$count <- rpois(n, exp(0.3 + 0.5 * d$x2))
  d
}

# One space of every kind the enumeration accepts.
par_spaces <- function() {
  d <- par_data()
  list(
    linear = model_space(y ~ x1 + x2 + x3 + x4, d, degrees = 0:1),
    splines = model_space(y ~ x1 + x2 + x3, d, degrees = 0:3, basis_dim = 5),
    factor = model_space(y ~ x1 + x4 + f, d, degrees = 0:2, basis_dim = 5),
    poisson = model_space(count ~ x1 + x2 + x3, d, family = poisson(), degrees = c(0, 1, 3),
                          basis_dim = 5, control = glm_options(verbose = FALSE)))
}

# The native results of the ranges cut at `cuts`, merged in order.
ranges_merged <- function(space, cuts, keep) {
  size <- quillmoor:::space_size(space)
  bounds <- sort(unique(c(0, cuts, size)))
  computation <- quillmoor:::search_computation(space, FALSE)
  parts <- lapply(seq_len(length(bounds) - 1L), function(i) {
    quillmoor:::native_stream_range(space$data, "dependent", bounds[i + 0:1], keep,
                                    computation)
  })
  quillmoor:::native_stream_merge(parts, keep)
}

test_that("ranges split in many ways merge into the same result", {
  for (kind in names(par_spaces())) {
    space <- par_spaces()[[kind]]
    size <- quillmoor:::space_size(space)
    whole <- ranges_merged(space, numeric(0), size)
    set.seed(3)
    splits <- list(seq_len(size - 1), c(1, size - 1), sort(sample(size - 1, 5)),
                   floor(size / 2))
    for (cuts in splits) {
      for (keep in c(size, 7)) {
        split <- ranges_merged(space, cuts, keep)
        info <- paste(kind, "keep", keep, "cuts", length(cuts))
        # The kept models and their values are the same to the last bit.
        expect_identical(split$index, whole$index[seq_len(keep)], info = info)
        expect_identical(split$logMargLik, whole$logMargLik[seq_len(keep)], info = info)
        expect_identical(split$extras, lapply(whole$extras, `[`, seq_len(keep)), info = info)
        # Sums in extended precision, in another order: equal to rounding.
        expect_equal(sum(split$logNormConst), sum(whole$logNormConst), tolerance = 1e-15,
                     info = info)
        expect_equal(split$logMass, whole$logMass, tolerance = 1e-15, info = info)
        expect_identical(split$nEvaluated, size)
      }
    }
    # Cut into single models, merged one at a time or all at once.
    one_by_one <- lapply(0:(size - 1), function(i) {
      quillmoor:::native_stream_range(space$data, "dependent", c(i, i + 1), size,
                                      quillmoor:::search_computation(space, FALSE))
    })
    folded <- Reduce(function(a, b) quillmoor:::native_stream_merge(list(a, b), size),
                     one_by_one)
    at_once <- quillmoor:::native_stream_merge(one_by_one, size)
    expect_identical(folded, at_once, info = kind)
  }
})

test_that("a floor from the results merged so far leaves the merged best models as they are", {
  keep <- 6
  for (kind in names(par_spaces())) {
    space <- par_spaces()[[kind]]
    size <- quillmoor:::space_size(space)
    computation <- quillmoor:::search_computation(space, FALSE)
    bounds <- unique(round(seq(0, size, length.out = 9)))
    plain <- floored <- list()
    merged <- NULL
    for (i in seq_len(length(bounds) - 1L)) {
      range <- bounds[i + 0:1]
      floor <- quillmoor:::stream_floor(merged, keep)
      part <- quillmoor:::native_stream_range(space$data, "dependent", range, keep,
                                              computation, floor)
      plain[[i]] <- quillmoor:::native_stream_range(space$data, "dependent", range, keep,
                                                    computation)
      floored[[i]] <- part
      # Only models that beat the floor come back; the sums count every model.
      if (!is.null(floor)) {
        post <- part$logMargLik + part$logPrior
        expect_true(all(post > floor[1] | (post == floor[1] & part$index < floor[2])),
                    info = kind)
      }
      expect_identical(part$logNormConst, plain[[i]]$logNormConst, info = kind)
      expect_identical(part$logMass, plain[[i]]$logMass, info = kind)
      merged <- quillmoor:::native_stream_merge(c(if (!is.null(merged)) list(merged), list(part)),
                                                keep)
    }
    whole <- quillmoor:::native_stream_merge(plain, keep)
    expect_identical(merged, whole, info = kind)
    # The floor pruned: fewer models came back.
    expect_lt(sum(lengths(lapply(floored, `[[`, "index"))),
              sum(lengths(lapply(plain, `[[`, "index"))))
  }
  space <- par_spaces()$linear
  expect_error(quillmoor:::native_stream_range(space$data, "dependent", c(0, 4), 2, NULL, 1),
               "floor")
  expect_error(quillmoor:::native_stream_range(space$data, "dependent", c(0, 4), 2, NULL,
                                               c(NaN, 1)), "floor")
  expect_error(quillmoor:::native_stream_range(space$data, "dependent", c(0, 4), 2, NULL,
                                               c(-10, -1)), "floor")
})

test_that("the enumeration equals the search of the configuration table", {
  for (kind in names(par_spaces())) {
    space <- par_spaces()[[kind]]
    configs <- quillmoor:::enumerate_models(space)
    streamed <- par_quiet(search_exhaustive(space, progress = FALSE))
    table <- par_quiet(search_exhaustive(space, models = configs, progress = FALSE))
    expect_identical(nrow(streamed), nrow(configs))
    key <- function(m) apply(as.matrix(m[space$covariates]), 1, paste, collapse = "-")
    table <- table[match(key(streamed), key(table)), ]
    if (kind == "linear") {
      # The enumeration of a linear-only space factorises its models in
      # another column order than the table search: equal to rounding.
      expect_lt(max(abs(streamed$logMargLik - table$logMargLik)), 1e-9, label = kind)
      expect_identical(is.na(streamed$logMargLik), is.na(table$logMargLik), info = kind)
    } else {
      expect_identical(streamed$logMargLik, table$logMargLik, info = kind)
    }
    expect_identical(streamed$logPrior, table$logPrior, info = kind)
    expect_equal(streamed$post, table$post, tolerance = 1e-12, info = kind)
    expect_equal(attr(streamed, "logNormConst"), attr(table, "logNormConst"),
                 tolerance = 1e-13, info = kind)
    expect_equal(inclusion_probs(streamed), inclusion_probs(table), tolerance = 1e-12,
                 info = kind)
    if (quillmoor:::is_glm_space(space)) {
      expect_equal(attr(streamed, "diagnostics"),
                   attr(table, "diagnostics")[match(key(streamed), key(table)), ],
                   ignore_attr = "row.names", info = kind)
    }
  }
})

test_that("a linear-only space enumerates to the models evaluated one at a time", {
  # Eight covariates, a factor of three levels among them and a covariate
  # that is the difference of two others: the enumeration's stack of
  # Cholesky columns against the table search, which factorises every model
  # from scratch, and R2 against lm().
  set.seed(5)
  n <- 45
  d <- data.frame(x1 = rnorm(n), x2 = rnorm(n), x3 = rnorm(n), x4 = runif(n),
                  f = factor(sample(c("a", "b", "c"), n, replace = TRUE)),
                  x5 = rbinom(n, 1, 0.4), x6 = rnorm(n))
  d$x7 <- d$x1 - d$x2
  d$y <- d$x1 - 0.5 * d$x3 + 0.4 * (d$f == "c") + rnorm(n)
  covariates <- c("x1", "x2", "x3", "x4", "f", "x5", "x6", "x7")
  for (g_prior in c("hyper-g/n", "hyper-g")) {
    space <- model_space(y ~ x1 + x2 + x3 + x4 + f + x5 + x6 + x7, d, degrees = 0:1,
                         g_prior = g_prior)
    configs <- quillmoor:::enumerate_models(space)
    streamed <- suppressWarnings(search_exhaustive(space, progress = FALSE))
    table <- suppressWarnings(search_exhaustive(space, models = configs, progress = FALSE))
    expect_identical(nrow(streamed), 256L)
    key <- function(m) apply(as.matrix(m[covariates]), 1, paste, collapse = "-")
    table <- table[match(key(streamed), key(table)), ]
    expect_identical(is.na(streamed$logMargLik), is.na(table$logMargLik))
    # x1, x2 and x7 together cannot be told apart: 1/8 of the models.
    expect_identical(sum(is.na(streamed$logMargLik)), 32L)
    ok <- !is.na(table$logMargLik)
    expect_lt(max(abs(streamed$logMargLik[ok] - table$logMargLik[ok])), 1e-9)
    expect_identical(streamed$logPrior, table$logPrior)
    expect_equal(streamed$post, table$post, tolerance = 1e-10)
    expect_equal(attr(streamed, "logNormConst"), attr(table, "logNormConst"), tolerance = 1e-12)
    expect_equal(inclusion_probs(streamed), inclusion_probs(table), tolerance = 1e-10)
    # R2 of every model that can be evaluated, from lm() on its covariates.
    r2 <- vapply(which(ok), function(i) {
      used <- covariates[unlist(streamed[i, covariates]) > 0]
      if (!length(used)) return(0)
      summary(lm(reformulate(used, "y"), data = d))$r.squared
    }, numeric(1))
    expect_equal(streamed$R2[ok], r2, tolerance = 1e-10)
  }
})

test_that("a linear-only enumeration keeps the models of the one-by-one evaluation", {
  skip_unless_test_build()
  set.seed(8)
  n <- 30
  d <- data.frame(matrix(rnorm(n * 9), n), f = factor(rep(c("a", "b", "c"), length.out = n)))
  d$y <- d$X1 - d$X4 + rnorm(n)
  space <- model_space(y ~ ., d, degrees = 0:1)
  size <- quillmoor:::space_size(space)
  expect_identical(size, 1024)
  for (keep in c(size, 25)) {
    walked <- quillmoor:::native_stream_range(space$data, "dependent", c(0, size), keep)
    one_by_one <- .Call("cpp_streamRangeOneByOne", space$data, "dependent", c(0, size), keep,
                        PACKAGE = "quillmoor")
    expect_identical(walked$index, one_by_one$index)
    expect_lt(max(abs(walked$logMargLik - one_by_one$logMargLik)), 1e-9)
    expect_equal(walked$extras$R2, one_by_one$R2, tolerance = 1e-12)
    expect_equal(sum(walked$logNormConst), one_by_one$logNormConst, tolerance = 1e-14)
    expect_identical(walked$nBad, 0)
  }
})

test_that("a space larger than the table limit keeps the best models and exact sums", {
  for (kind in c("splines", "poisson")) {
    space <- par_spaces()[[kind]]
    full <- par_quiet(search_exhaustive(space, progress = FALSE))
    best <- quillmoor:::search_enumerate(space, "dependent", keep = 5, cluster = NULL,
                                         progress = FALSE, checkpoint = NULL, max_rows = 10)
    expect_identical(nrow(best), 5L)
    expect_equal(best$post, full$post[1:5], tolerance = 1e-13, info = kind)
    expect_identical(unname(as.matrix(best[space$covariates])),
                     unname(as.matrix(full[1:5, space$covariates])))
    # inclusion probabilities over the whole space, against the sums of
    # the full table's rows
    expect_equal(inclusion_probs(best),
                 quillmoor:::inclusion_from(full[space$covariates], full$post,
                                            space$covariates),
                 tolerance = 1e-12, info = kind)
    expect_identical(attr(best, "numModels"), as.numeric(nrow(full)))
    expect_match(paste(utils::capture.output(print(best)), collapse = "\n"),
                 sprintf("the best 5 of %d models", nrow(full)))
  }
})

test_that("the estimate before a search is of the models, not of what is built once", {
  # A linear-only space of 2^20 models takes well under a second here. Its
  # first models each build a table of Bayes factors, which a sample of
  # them took for the cost of every model (an estimate of many minutes).
  set.seed(2)
  n <- 60
  d <- as.data.frame(matrix(rnorm(n * 20), n))
  d$y <- d$V1 - d$V2 + rnorm(n)
  space <- model_space(y ~ ., d, degrees = 0:1)
  shared <- list(data = space$data, model_prior = "dependent", keep = 10,
                 computation = quillmoor:::search_computation(space, FALSE))
  size <- quillmoor:::space_size(space)
  tasks <- quillmoor:::stream_tasks(size)
  estimate <- expect_silent(quillmoor:::announce_search(space, shared, size,
                                                          list(type = "process"), tasks))
  expect_lt(estimate, 20)
  # A space whose search takes minutes says so, with its size.
  d <- as.data.frame(matrix(rnorm(n * 30), n))
  d$y <- d$V1 - d$V2 + rnorm(n)
  big <- model_space(y ~ ., d, degrees = 0:1)
  shared$data <- big$data
  expect_message(quillmoor:::announce_search(big, shared, 2^30, list(type = "process"),
                                             quillmoor:::stream_tasks(2^30)),
                 "Enumerating 1,073,741,824 models on 1 worker: about")
})

test_that("models decode from their index in the order of the configuration table", {
  for (space in par_spaces()) {
    configs <- quillmoor:::enumerate_models(space)
    index <- c(0, nrow(configs) - 1, sample(nrow(configs) - 1, 10))
    expect_identical(quillmoor:::decode_models(index, space), configs[index + 1, , drop = FALSE])
  }
})

test_that("the range entry points refuse ranges and lists that do not fit", {
  space <- par_spaces()$splines
  size <- quillmoor:::space_size(space)
  range <- function(r, keep = 10) quillmoor:::native_stream_range(space$data, "dependent", r, keep)
  expect_error(range(c(0, size + 1)), "range of model indices")
  expect_error(range(c(5, 4)), "range of model indices")
  expect_error(range(c(-1, 4)), "whole number")
  expect_error(range(c(0.5, 4)), "whole number")
  expect_error(range(1), "\"range\"")
  expect_error(range(c(0, 4), keep = 0), "\"keep\"")
  good <- range(c(0, 4))
  merge <- function(x) quillmoor:::native_stream_merge(x, 10)
  bad_length <- good
  bad_length$logMargLik <- 1
  expect_error(merge(list(good, bad_length)), "logMargLik")
  other <- quillmoor:::native_stream_range(par_spaces()$linear$data, "dependent", c(0, 4), 10)
  expect_error(merge(list(good, other)), "different spaces")
  expect_error(merge(list()), "no results")
})

test_that("every backend and number of workers gives the same result", {
  skip_on_cran()
  skip_if_not_installed("parallel")
  spaces <- par_spaces()[c("splines", "poisson")]
  cl <- parallel::makePSOCKcluster(2)
  on.exit(parallel::stopCluster(cl), add = TRUE)
  for (kind in names(spaces)) {
    space <- spaces[[kind]]
    single <- search_exhaustive(space, progress = FALSE)
    for (cluster in list(1, 2, cl)) {
      expect_identical(search_exhaustive(space, cluster = cluster, progress = FALSE), single,
                       info = kind)
    }
  }
  # the user's cluster is reused and left running
  expect_identical(length(parallel::clusterCall(cl, Sys.getpid)), 2L)
  # given configurations, in chunks on the workers
  space <- spaces$splines
  configs <- quillmoor:::enumerate_models(space)[c(5, 1, 30, 2), ]
  expect_equal(search_exhaustive(space, models = configs, cluster = 2, progress = FALSE),
               search_exhaustive(space, models = configs, progress = FALSE), tolerance = 1e-14)
})

test_that("searches that keep their best models agree on every backend", {
  skip_on_cran()
  skip_if_not_installed("parallel")
  # Spaces above the table limit keep their best models: ranges then carry
  # the floor of the results merged so far, which depends on the order the
  # results arrive in; the result must not.
  cl <- parallel::makePSOCKcluster(3)
  on.exit(parallel::stopCluster(cl), add = TRUE)
  old <- options(quillmoor.search_tasks = 40L)
  on.exit(options(old), add = TRUE)
  for (kind in c("linear", "factor", "poisson")) {
    space <- par_spaces()[[kind]]
    streamed <- function(cluster) {
      quillmoor:::search_enumerate(space, "dependent", keep = 4, cluster = cluster,
                                   progress = FALSE, checkpoint = NULL, max_rows = 2)
    }
    single <- streamed(NULL)
    expect_identical(nrow(single), 4L, info = kind)
    for (cluster in list(2, cl)) {
      expect_identical(streamed(cluster), single, info = kind)
    }
  }
})

test_that("a future plan gives the same result as local workers", {
  skip_on_cran()
  skip_if_not_installed("future")
  old <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(old), add = TRUE)
  for (space in par_spaces()[c("linear", "poisson")]) {
    expect_identical(search_exhaustive(space, cluster = "future", progress = FALSE),
                     search_exhaustive(space, cluster = 2, progress = FALSE))
  }
  space <- par_spaces()$splines
  set.seed(11)
  on_future <- search_stochastic(space, chain_length = 300, chains = 3, cluster = "future",
                                 progress = FALSE)
  set.seed(11)
  in_process <- search_stochastic(space, chain_length = 300, chains = 3, progress = FALSE)
  expect_identical(on_future, in_process)
})

test_that("chains give the same result in process and on any number of workers", {
  skip_on_cran()
  skip_if_not_installed("parallel")
  for (space in par_spaces()[c("splines", "poisson")]) {
    run <- function(cluster) {
      set.seed(5)
      res <- search_stochastic(space, chain_length = 200, chains = 4, cluster = cluster,
                               progress = FALSE)
      list(res = res, after = runif(1))
    }
    single <- run(NULL)
    for (cluster in list(1, 2, 4)) expect_identical(run(cluster), single)
    # chains differ from each other: their streams are not the same
    set.seed(5)
    one <- search_stochastic(space, chain_length = 200, chains = 1, progress = FALSE)
    expect_true(attr(single$res, "numVisited") > attr(one, "numVisited"))
  }
})

test_that("chains leave the session's generator kind as it was and advance its seed", {
  space <- par_spaces()$splines
  old <- RNGkind()
  on.exit(RNGkind(old[1], old[2], old[3]), add = TRUE)
  for (kind in c("Mersenne-Twister", "Knuth-TAOCP-2002")) {
    RNGkind(kind)
    set.seed(2)
    first <- runif(1)
    set.seed(2)
    res <- search_stochastic(space, chain_length = 50, chains = 2, progress = FALSE)
    expect_identical(RNGkind()[1], kind)
    # one draw of the session's generator was taken
    set.seed(2)
    sample.int(.Machine$integer.max, 1L)
    expected <- runif(1)
    set.seed(2)
    res <- search_stochastic(space, chain_length = 50, chains = 2, progress = FALSE)
    expect_identical(runif(1), expected)
    expect_false(identical(expected, first))
  }
})

test_that("workers load quillmoor from the library it was loaded from", {
  skip_on_cran()
  skip_if_not_installed("parallel")
  lib <- tempfile("qmlib")
  dir.create(lib)
  on.exit(unlink(lib, recursive = TRUE), add = TRUE)
  file.copy(system.file(package = "quillmoor"), lib, recursive = TRUE)
  script <- tempfile(fileext = ".R")
  writeLines(c(
    sprintf('library(quillmoor, lib.loc = "%s")', lib),
    'stopifnot(!("quillmoor" %in% rownames(installed.packages())))',
    'd <- data.frame(x1 = 1:30 / 30, x2 = cos(1:30))',
    'd$y <- d$x1 + sin(1:30) / 3',
    'space <- model_space(y ~ x1 + x2, d, degrees = 0:1)',
    'a <- search_exhaustive(space, cluster = 2, progress = FALSE)',
    'b <- search_exhaustive(space, progress = FALSE)',
    'set.seed(1); s1 <- search_stochastic(space, chain_length = 20, chains = 2, cluster = 2, progress = FALSE)',
    'set.seed(1); s2 <- search_stochastic(space, chain_length = 20, chains = 2, progress = FALSE)',
    'cat(identical(a, b), identical(s1, s2), "\\n")'), script)
  # A session whose default library path does not hold quillmoor.
  env <- c(R_LIBS = "", R_LIBS_USER = tempfile(), R_LIBS_SITE = paste(.Library.site, collapse = ":"))
  out <- system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", script), stdout = TRUE,
                 stderr = TRUE, env = paste0(names(env), "=", env))
  expect_identical(attr(out, "status"), NULL, info = paste(out, collapse = "\n"))
  expect_identical(trimws(out[length(out)]), "TRUE TRUE", info = paste(out, collapse = "\n"))

  # a worker that cannot load it says so
  cl <- parallel::makePSOCKcluster(1)
  on.exit(parallel::stopCluster(cl), add = TRUE)
  expect_error(quillmoor:::prepare_workers(cl, lib = tempfile("nolib")),
               "worker 1 could not load quillmoor from the library")
})

# A task function that ends its worker process the first time it meets task
# `kill` (remembered in a file), and otherwise returns its task's number.
killing_task <- function(task, shared) {
  if (task$id %in% shared$kill && !file.exists(shared$flags[task$id])) {
    file.create(shared$flags[task$id])
    tools::pskill(Sys.getpid(), tools::SIGKILL)
    Sys.sleep(10)
  }
  if (task$id %in% shared$always) tools::pskill(Sys.getpid(), tools::SIGKILL)
  if (task$id %in% shared$fail) stop("no such model")
  task$id
}

run_killing <- function(cluster, kill = integer(0), always = integer(0), fail = integer(0)) {
  tasks <- lapply(1:12, function(i) list(id = i, label = sprintf("range %d", i)))
  shared <- list(kill = kill, always = always, fail = fail,
                 flags = vapply(1:12, function(i) tempfile(), ""))
  got <- integer(0)
  quillmoor:::with_backend(cluster, function(backend) {
    quillmoor:::run_tasks(backend, tasks, killing_task, shared,
                          function(id, value) got[id] <<- value)
  })
  got
}

test_that("a task whose worker dies runs again on another worker", {
  skip_on_cran()
  skip_if_not_installed("parallel")
  expect_identical(run_killing(3, kill = c(2, 7)), 1:12)
  expect_error(run_killing(3, always = 5), "range 5 failed: its workers failed twice")
  expect_error(run_killing(2, fail = 4), "range 4 failed: no such model")
  # a user's cluster stays usable after a task failed in it
  cl <- parallel::makePSOCKcluster(2)
  on.exit(parallel::stopCluster(cl), add = TRUE)
  expect_error(run_killing(cl, fail = 3), "range 3 failed")
  expect_identical(run_killing(cl), 1:12)
})

test_that("a future whose worker dies is run again or stops the search naming it", {
  skip_on_cran()
  skip_if_not_installed("future")
  old <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(old), add = TRUE)
  expect_error(run_killing("future", fail = 4), "range 4 failed: no such model")
  # Whether the second attempt finds a live worker is up to the plan: a
  # multisession plan of future 1.31 does not replace a worker that has died,
  # and later futures sent to it fail too, so the search either completes or
  # stops with the range that failed twice in its error.
  got <- tryCatch(run_killing("future", kill = 3), error = function(e) e)
  if (inherits(got, "error")) {
    expect_match(conditionMessage(got), "range [0-9]+ failed: its workers failed twice")
  } else {
    expect_identical(got, 1:12)
  }
})

test_that("a checkpointed search resumes where it stopped", {
  skip_on_cran()
  for (kind in c("splines", "poisson")) {
    space <- par_spaces()[[kind]]
    file <- tempfile(fileext = ".rds")
    on.exit(unlink(file), add = TRUE)
    full <- search_exhaustive(space, progress = FALSE)
    # A run that stops after a few ranges, as a batch job at its time limit.
    part <- quillmoor:::stream_search(space, "dependent", quillmoor:::space_size(space),
                                      NULL, FALSE, file, max_tasks = 5)
    expect_null(part$result)
    saved <- readRDS(file)
    expect_identical(saved$next_id, 6L)
    # Resumed, on workers: the same result as one run.
    expect_identical(search_exhaustive(space, cluster = 2, progress = FALSE, checkpoint = file),
                     full, info = kind)
    # Again with the finished file: nothing left to run.
    expect_identical(search_exhaustive(space, progress = FALSE, checkpoint = file), full)
    # Another call refuses the file.
    expect_error(search_exhaustive(space, model_prior = "uniform", progress = FALSE,
                                   checkpoint = file),
                 "holds no checkpoint of this search")
  }
  expect_error(search_exhaustive(space, checkpoint = 3), "`checkpoint` must be the path")
})

test_that("backend arguments are checked", {
  space <- par_spaces()$linear
  expect_error(search_exhaustive(space, cluster = "futures"), "not \"futures\"")
  expect_error(search_exhaustive(space, keep = 0), "`keep`")
  expect_error(search_exhaustive(space, models = quillmoor:::enumerate_models(space),
                                 checkpoint = tempfile()), "applies to an enumeration")
})

test_that("a search that stops ends the workers it started, busy or not", {
  skip_on_cran()
  skip_if_not_installed("parallel")
  tasks <- lapply(1:6, function(i) list(id = i, label = sprintf("range %d", i)))
  slow <- function(task, shared) {
    if (task$id > 1) Sys.sleep(30)
    task$id
  }
  pids <- NULL
  started <- Sys.time()
  # The master stops at the first result (as at an interrupt) while the
  # other worker is in a task of 30 seconds.
  expect_error(quillmoor:::with_backend(2, function(backend) {
    pids <<- backend$pids
    quillmoor:::run_tasks(backend, tasks, slow, NULL, function(id, value) stop("stopped"))
  }), "stopped")
  expect_lt(as.numeric(difftime(Sys.time(), started, units = "secs")), 20)
  # A process that has ended is gone from /proc or left as a zombie ("Z")
  # when nothing reaps it.
  skip_if_not(dir.exists("/proc/self"))
  running <- function(p) {
    status <- suppressWarnings(tryCatch(readLines(sprintf("/proc/%d/status", p)),
                                        error = function(e) character(0)))
    state <- grep("^State:", status, value = TRUE)
    length(state) == 1L && !grepl("^State:\\s+[ZX]", state)
  }
  for (i in 1:20) {
    if (!any(vapply(pids, running, logical(1)))) break
    Sys.sleep(0.25)
  }
  expect_identical(vapply(pids, running, logical(1)), c(FALSE, FALSE))
})
