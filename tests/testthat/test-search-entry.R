# One native entry point per search, for normal data (no computation options)
# and generalised data; the older per-response entry points stay as aliases
# with their original results and console output.

entry_fixture <- local({
  cache <- NULL
  function() {
    if (is.null(cache)) {
      set.seed(11)
      n <- 40
      d <- data.frame(x1 = runif(n), x2 = runif(n), x3 = rbinom(n, 1, 0.5))
      d$y <- sin(2 * pi * d$x1) + d$x2 + 0.5 * d$x3 + rnorm(n, sd = 0.4)
      d$yb <- rbinom(n, 1, plogis(2 * d$x1 - 1 + d$x3))
      normal <- model_space(y ~ x1 + x2 + x3, d, degrees = 0:3, basis_dim = 4)
      glm <- model_space(yb ~ x1 + x2 + x3, d, family = binomial(), degrees = 0:2,
                         basis_dim = 4, control = glm_options(n_gauss_hermite = 5))
      cache <<- list(normal = normal, glm = glm)
    }
    cache
  }
})

call_native <- function(name, ...) .Call(name, ..., PACKAGE = "quillmoor")

drop_attr <- function(x, which) {
  for (w in which) attr(x, w) <- NULL
  x
}

test_that("the exhaustive entry point equals its aliases on normal and generalised data", {
  f <- entry_fixture()
  for (kind in c("normal", "glm")) {
    space <- f[[kind]]
    configs <- enumerate_models(space)
    computation <- if (kind == "glm") unclass(space$computation)
    quiet <- capture.output(
      one <- call_native("cpp_searchExhaustive", kind, space$data, "dependent", configs,
                         computation, FALSE))
    expect_identical(quiet, character(0), info = kind)
    expect_identical(attr(one, "warnings"), stats::setNames(integer(0), character(0)),
                     info = kind)
    old <- if (kind == "normal") {
      capture.output(r <- call_native("cpp_exhaustive2", space$data, "dependent", configs))
      r
    } else {
      call_native("cpp_glmExhaustive", space$data, "dependent", configs, computation)
    }
    expect_identical(drop_attr(one, "warnings"), old, info = kind)
    expect_identical(names(one), if (kind == "normal") c("R2", "logMargLik", "logPrior", "post")
                                 else c("logMargLik", "logPrior", "post"), info = kind)
    shown <- capture.output(call_native("cpp_searchExhaustive", kind, space$data, "dependent",
                                        configs, computation, TRUE))
    expect_true(any(grepl("|", shown, fixed = TRUE)), info = kind)
  }
})

test_that("the chain's entry point returns its counts as data and matches its aliases", {
  f <- entry_fixture()
  opts <- list(startModel = c(0, 0, 0), chainlength = 200L, nCache = 12L, nModels = 5L)
  for (kind in c("normal", "glm")) {
    space <- f[[kind]]
    computation <- if (kind == "glm") unclass(space$computation)
    set.seed(5)
    quiet <- capture.output(
      one <- call_native("cpp_searchStochastic", kind, space$data, "dependent", opts,
                         computation, FALSE))
    after_one <- runif(1)
    expect_identical(quiet, character(0), info = kind)
    set.seed(5)
    printed <- capture.output(
      old <- if (kind == "normal") {
        call_native("cpp_stochSearch", space$data, "dependent", opts)
      } else {
        call_native("cpp_glmStochSearch", space$data, "dependent", opts, computation)
      })
    expect_identical(runif(1), after_one, info = kind)
    extra <- c("numNonIdentifiable", "numCached", "numReturned", "cacheFull", "visits",
               "warnings")
    # The same models as the aliases' list of models, as columns.
    expect_identical(attributes(drop_attr(one, extra)), c(list(names = names(one)),
                                                          attributes(old)), info = kind)
    expect_identical(one$configs, do.call(rbind, lapply(old, function(m) {
      as.integer(m$configuration)
    })), info = kind)
    for (k in c("logMargLik", "logPrior", "post", "hits")) {
      expect_identical(one[[k]], vapply(old, function(m) m$information[[k]],
                                        one[[k]][1]), info = paste(kind, k))
    }
    # The aliases print the three closing lines; their numbers are the data.
    text <- paste(printed, collapse = "\n")
    expect_match(text, sprintf("Number of total cached models: +%d", attr(one, "numCached")))
    expect_match(text, sprintf("Number of returned models: +%d", attr(one, "numReturned")))
    expect_match(text, sprintf("Number of non-identifiable model proposals: +%d",
                               attr(one, "numNonIdentifiable")))
    expect_identical(attr(one, "numCached"), attr(one, "numVisited"), info = kind)
    expect_identical(attr(one, "numReturned"), nrow(one$configs), info = kind)
    # 200 steps over 36 or 48 models fill a cache of 12.
    expect_identical(attr(one, "numCached"), 12L, info = kind)
    expect_true(attr(one, "cacheFull"), info = kind)
  }
  big <- modifyList(opts, list(nCache = 1000L))
  roomy <- call_native("cpp_searchStochastic", "normal", f$normal$data, "dependent", big, NULL, FALSE)
  expect_false(attr(roomy, "cacheFull"))
  expect_lt(attr(roomy, "numCached"), 1000L)
})

test_that("native warnings of a search come back counted, not raised", {
  # With two collinear columns IWLS fails at every z of the model that holds
  # both: the z density warns once per failed evaluation.
  set.seed(4)
  n <- 40
  x <- rnorm(n)
  d <- glm_native_data(rbinom(n, 1, plogis(x)), cbind(x, x2 = 2 * x))
  computation <- native_computation(5)
  configs <- matrix(c(0L, 1L, 0L, 1L, 0L, 0L, 1L, 1L), ncol = 2)
  raised <- character(0)
  withCallingHandlers(
    old <- call_native("cpp_glmExhaustive", d, "dependent", configs, computation),
    warning = function(w) {
      raised <<- c(raised, conditionMessage(w))
      invokeRestart("muffleWarning")
    })
  expect_gt(length(raised), 1L)
  expect_silent(one <- call_native("cpp_searchExhaustive", "glm", d, "dependent", configs,
                                   computation, FALSE))
  expect_identical(drop_attr(one, "warnings"), old)
  counts <- attr(one, "warnings")
  expected <- table(factor(raised, levels = unique(raised)))
  expect_identical(names(counts), names(expected))
  expect_identical(unname(counts), as.integer(expected))
  expect_identical(sum(counts), length(raised))
})

test_that("the search entry points refuse a progress flag that is not TRUE or FALSE", {
  f <- entry_fixture()
  configs <- enumerate_models(f$normal)
  for (bad in list(NA, c(TRUE, FALSE), logical(0))) {
    expect_error(call_native("cpp_searchExhaustive", "normal", f$normal$data, "dependent", configs,
                             NULL, bad), "\"progress\" must be TRUE or FALSE")
  }
  expect_error(call_native("cpp_glmExhaustive", f$normal$data, "dependent", configs, NULL),
               "computation options must be a list")
})

test_that("without progress a search prints nothing, not even the kernels' reports", {
  # Under hyper-g at large n with a high R2 the 2F1 series loses precision
  # and reports it on the console for each model of the older entry point.
  set.seed(4)
  n <- 10000
  X <- matrix(rnorm(n * 6), n, dimnames = list(NULL, paste0("x", 1:6)))
  d <- data.frame(X)
  d$y <- drop(X %*% c(1, 0.5, 0.2, 0.2, 0, 0)) + rnorm(n, sd = 0.05)
  space <- model_space(y ~ x1 + x2 + x3 + x4 + x5 + x6, d, degrees = 0:1, g_prior = "hyper-g")
  configs <- enumerate_models(space)
  legacy <- suppressWarnings(capture.output(
    old <- call_native("cpp_exhaustive2", space$data, "dependent", configs)))
  quiet <- suppressWarnings(capture.output(
    one <- call_native("cpp_searchExhaustive", "normal", space$data, "dependent", configs, NULL, FALSE)))
  expect_identical(quiet, character(0))
  expect_identical(drop_attr(one, "warnings"), old)
  shown <- suppressWarnings(capture.output(
    call_native("cpp_searchExhaustive", "normal", space$data, "dependent", configs, NULL, TRUE)))
  # With progress the bar is drawn, and the kernels' reports as before.
  expect_true(any(grepl("|", shown, fixed = TRUE)))
  expect_identical(sum(grepl("error$", shown)), sum(grepl("error$", legacy)))
  set.seed(1)
  expect_identical(capture.output(suppressWarnings(
    chain <- search_stochastic(space, chain_length = 200, progress = FALSE))), character(0))
  expect_gt(nrow(chain), 0L)
})

test_that("the search entry points refuse a kind that is not that of their data", {
  f <- entry_fixture()
  configs <- list(normal = enumerate_models(f$normal)[1:3, , drop = FALSE],
                  glm = enumerate_models(f$glm)[1:3, , drop = FALSE])
  opts <- list(startModel = c(0, 0, 0), chainlength = 20L, nCache = 5L, nModels = 3L)
  # Each entry point as a call of (kind, data, computation) on data of the
  # kind `of` ("normal" or "glm").
  calls <- list(
    cpp_searchExhaustive = function(kind, of, data, co) {
      call_native("cpp_searchExhaustive", kind, data, "dependent", configs[[of]], co, FALSE)
    },
    cpp_searchStochastic = function(kind, of, data, co) {
      call_native("cpp_searchStochastic", kind, data, "dependent", opts, co, FALSE)
    },
    cpp_streamRange = function(kind, of, data, co) {
      call_native("cpp_streamRange", kind, data, "dependent", c(0, 3), 3, co, NULL)
    },
    cpp_streamPrepare = function(kind, of, data, co) {
      call_native("cpp_streamPrepare", kind, data, co)
    })
  normal <- f$normal$data
  glm <- f$glm$data
  co <- unclass(quillmoor:::search_computation(f$glm, FALSE))
  wrong_kind <- '"kind" must be "normal" or "glm"'
  cases <- list(
    list("normal", "normal", normal, NULL, NA),
    list("glm", "glm", glm, co, NA),
    list("glm", "normal", normal, co, '"kind" is "glm" but "data" are those of a normal space'),
    list("normal", "glm", glm, NULL,
         '"kind" is "normal" but "data" are those of a generalised space'),
    list("glm", "glm", glm, NULL, '"kind" is "glm" but the computation options are NULL'),
    list("normal", "normal", normal, co,
         '"kind" is "normal", which takes no computation options (NULL)'),
    list("Normal", "normal", normal, NULL, wrong_kind),
    list("gaussian", "normal", normal, NULL, wrong_kind),
    list(NA_character_, "normal", normal, NULL, wrong_kind),
    list(c("normal", "glm"), "normal", normal, NULL, wrong_kind),
    list(character(0), "normal", normal, NULL, wrong_kind),
    list(1, "normal", normal, NULL, wrong_kind),
    list(NULL, "glm", glm, co, wrong_kind),
    list(TRUE, "glm", glm, co, wrong_kind))
  for (name in names(calls)) {
    for (case in cases) {
      info <- paste(name, deparse(case[[1]]), "on", case[[2]], "data")
      run <- function() {
        utils::capture.output(value <- calls[[name]](case[[1]], case[[2]], case[[3]], case[[4]]))
        value
      }
      if (is.na(case[[5]])) {
        expect_no_error(run(), message = info)
      } else {
        expect_error(run(), case[[5]], fixed = TRUE, info = info)
      }
    }
  }
  # Prepared data carry their kind, which must be the one asked for.
  prepared <- list(normal = call_native("cpp_streamPrepare", "normal", normal, NULL),
                   glm = call_native("cpp_streamPrepare", "glm", glm, co))
  expect_error(call_native("cpp_streamRange", "glm", prepared$normal, "dependent", c(0, 3), 3,
                           co, NULL), "the prepared \"data\" are of a normal space", fixed = TRUE)
  expect_error(call_native("cpp_streamRange", "normal", prepared$glm, "dependent", c(0, 3), 3,
                           NULL, NULL), "the prepared \"data\" are of a generalised space",
               fixed = TRUE)
  # The screening reference is of generalised spaces only.
  expect_error(call_native("cpp_screenReference", normal, "dependent", co, 5L),
               "generalised spaces but \"data\" are those of a normal space", fixed = TRUE)
  expect_error(call_native("cpp_screenReference", glm, "dependent", NULL, 5L),
               "generalised spaces but the computation options are NULL", fixed = TRUE)
  expect_error(call_native("cpp_screenReference", prepared$normal, "dependent", co, 5L),
               "the prepared \"data\" are of a normal space", fixed = TRUE)
  expect_type(call_native("cpp_screenReference", prepared$glm, "dependent", co, 5L), "double")
})

test_that("the searches pass the kind of their space's class", {
  f <- entry_fixture()
  for (kind in c("normal", "glm")) {
    expect_identical(quillmoor:::space_kind_name(f[[kind]]), kind)
    # A space of the older class alone has the kind its data show.
    older <- structure(unclass(f[[kind]]), class = "quillmoor_space")
    expect_identical(quillmoor:::space_kind_name(older), kind)
  }
})

test_that("the chain's entry point refuses a start model off the grid, names its columns", {
  f <- entry_fixture()
  base <- list(chainlength = 20L, nCache = 10L, nModels = 10L)
  # x3 may not be smooth; 2.5 is no degree; NA is none.
  bad <- list(c(0, 2.5, 0), c(0, 0, 2), c(NA, 0, 0), c(0, 7, 0))
  for (kind in c("normal", "glm")) {
    space <- f[[kind]]
    computation <- if (kind == "glm") unclass(space$computation)
    for (start in bad) {
      expect_error(call_native("cpp_searchStochastic", kind, space$data, "dependent",
                               c(list(startModel = start), base), computation, FALSE),
                   "\"startModel\" gives covariate [0-9] a value that is not one of its degrees",
                   info = paste(kind, paste(start, collapse = ",")))
    }
    named <- call_native("cpp_searchStochastic", kind, space$data, "dependent",
                         c(list(startModel = c(a = 0, b = 1, c = 0)), base), computation,
                         FALSE)
    expect_identical(dimnames(named$configs), list(NULL, c("a", "b", "c")), info = kind)
    plain <- call_native("cpp_searchStochastic", kind, space$data, "dependent",
                         c(list(startModel = c(0, 1, 0)), base), computation, FALSE)
    expect_null(dimnames(plain$configs), info = kind)
  }
  # The older entry point still runs from such a start (the value stays off
  # the grid until a move puts it on).
  set.seed(1)
  capture.output(old <- call_native("cpp_stochSearch", f$normal$data, "dependent",
                                    c(list(startModel = c(0, 0, 0.5)), base)))
  expect_true(all(vapply(old, function(m) m$configuration[3], 1) == 0.5))
})
