# The streamed enumeration (ranges and their merge), the backends that run
# searches, the chains' random-number streams, retries and checkpoints.

par_quiet <- function(expr) {
  utils::capture.output(value <- expr)
  value
}

par_data <- enum_data

# One space of every kind the enumeration accepts.
par_spaces <- function() enum_spaces(par_data())

# The native results of the ranges cut at `cuts`, merged in order.
ranges_merged <- function(space, cuts, keep) {
  size <- quillmoor:::space_size(space)
  bounds <- sort(unique(c(0, cuts, size)))
  computation <- quillmoor:::search_computation(space, FALSE)
  parts <- lapply(seq_len(length(bounds) - 1L), function(i) {
    quillmoor:::native_stream_range(kind_of(space), space$data, "dependent", bounds[i + 0:1], keep,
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
      quillmoor:::native_stream_range(kind_of(space), space$data, "dependent", c(i, i + 1), size,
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
      part <- quillmoor:::native_stream_range(kind_of(space), space$data, "dependent", range, keep,
                                              computation, floor)
      plain[[i]] <- quillmoor:::native_stream_range(kind_of(space), space$data, "dependent", range, keep,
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
  expect_error(quillmoor:::native_stream_range(kind_of(space), space$data, "dependent", c(0, 4), 2, NULL, 1),
               "floor")
  expect_error(quillmoor:::native_stream_range(kind_of(space), space$data, "dependent", c(0, 4), 2, NULL,
                                               c(NaN, 1)), "floor")
  expect_error(quillmoor:::native_stream_range(kind_of(space), space$data, "dependent", c(0, 4), 2, NULL,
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
      # The stack of spline blocks sums the explained part in another order
      # than the table search, and the residual share C - w'w that the Bayes
      # factor reads shows that rounding: equal to the last bits.
      expect_identical(is.na(streamed$logMargLik), is.na(table$logMargLik), info = kind)
      expect_lt(max(abs(streamed$logMargLik - table$logMargLik), na.rm = TRUE),
                1e-13 * max(abs(table$logMargLik), na.rm = TRUE), label = kind)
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
    walked <- quillmoor:::native_stream_range(kind_of(space), space$data, "dependent", c(0, size), keep)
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

# The meta models at cap 2 of a table that holds every model, summed in R.
meta_by_hand <- function(full, covs, cap = 2) {
  key <- apply(pmin(as.matrix(full[covs]), cap), 1, paste, collapse = "-")
  list(prob = tapply(full$post, key, sum), nModels = c(table(key)))
}

meta_key <- function(m, covs) apply(as.matrix(m[covs]), 1, paste, collapse = "-")

test_that("a streamed enumeration's meta models at caps 1 and 2 cover the whole space", {
  for (kind in c("splines", "factor", "poisson")) {
    space <- par_spaces()[[kind]]
    covs <- space$covariates
    full <- suppressWarnings(search_exhaustive(space, progress = FALSE))
    streamed <- suppressWarnings(
      quillmoor:::search_enumerate(space, "dependent", keep = 3, cluster = NULL,
                                   progress = FALSE, checkpoint = NULL, max_rows = 2))
    expect_identical(nrow(streamed), 3L)
    expect_false(is.null(attr(streamed, "metaModels")), info = kind)
    for (cap in 1:2) {
      meta <- expect_silent(aggregate_models(streamed, cap))
      want <- meta_by_hand(full, covs, cap)
      key <- meta_key(meta, covs)
      # One row per meta model of the space, with its summed probability
      # and the number of models it merges.
      expect_setequal(key, names(want$prob))
      expect_equal(meta$prob, as.numeric(want$prob[key]), tolerance = 1e-12, info = kind)
      expect_identical(meta$nModels, as.integer(want$nModels[key]), info = kind)
      expect_equal(sum(meta$prob), 1, tolerance = 1e-12)
      # The same table as the aggregation of the whole table, row for row
      # once ordered alike.
      from_full <- aggregate_models(full, cap)
      expect_equal(meta[match(meta_key(from_full, covs), key), ], from_full,
                   tolerance = 1e-12, ignore_attr = "row.names", info = kind)
    }
    # The kept rows alone hold less than the whole.
    expect_lt(sum(streamed$post), 0.999)
  }
  # A grid without degrees above 2: the patterns are the models, so every
  # cap is exact.
  space <- par_spaces()$factor
  full <- suppressWarnings(search_exhaustive(space, progress = FALSE))
  streamed <- suppressWarnings(
    quillmoor:::search_enumerate(space, "dependent", keep = 3, cluster = NULL,
                                 progress = FALSE, checkpoint = NULL, max_rows = 2))
  meta <- expect_silent(aggregate_models(streamed, 4))
  expect_identical(nrow(meta), nrow(full))
  expect_equal(meta$prob, sort(full$post, decreasing = TRUE), tolerance = 1e-12)
})

test_that("meta models from the kept rows alone come with a warning", {
  space <- par_spaces()$splines
  covs <- space$covariates
  streamed <- suppressWarnings(
    quillmoor:::search_enumerate(space, "dependent", keep = 3, cluster = NULL,
                                 progress = FALSE, checkpoint = NULL, max_rows = 2))
  held <- format(sum(streamed$post), digits = 4)
  expect_warning(meta <- aggregate_models(streamed, 3),
                 sprintf("cover only the 3 models of the table, of the 32 of the space, which hold %s of the posterior probability.*caps 1 and 2, not 3",
                         held))
  # ... formed from the rows, as for any table.
  key <- apply(pmin(as.matrix(streamed[covs]), 3), 1, paste, collapse = "-")
  expect_equal(sum(meta$prob), sum(streamed$post), tolerance = 1e-14)
  expect_identical(nrow(meta), length(unique(key)))
  # Rows taken out of the result.
  expect_warning(aggregate_models(streamed[1:2, ], 2), "cover only the 2 models.*taken out")
  # A linear-only space sums no meta models: its meta models are its models.
  linear <- par_spaces()$linear
  lin <- suppressWarnings(
    quillmoor:::search_enumerate(linear, "dependent", keep = 5, cluster = NULL,
                                 progress = FALSE, checkpoint = NULL, max_rows = 2))
  expect_null(attr(lin, "metaModels"))
  expect_warning(aggregate_models(lin, 2), "cover only the 5 models.*linear-only")
  # A result that holds every model needs no warning.
  full <- suppressWarnings(search_exhaustive(space, progress = FALSE))
  expect_silent(aggregate_models(full, 3))
})

# The meta masses of a native result as log values (value plus remainder),
# named by pattern.
meta_log_mass <- function(res) setNames(res$meta$logMass + res$meta$logMassLo, res$meta$pattern)

test_that("meta masses merge to the same sums however the space is split", {
  for (kind in c("splines", "factor", "poisson")) {
    space <- par_spaces()[[kind]]
    size <- quillmoor:::space_size(space)
    whole <- ranges_merged(space, numeric(0), 4)
    expect_identical(whole$meta$radix, ifelse(space$data$continuous, 3L, 2L), info = kind)
    # Every pattern of the space has mass, and together they hold the
    # normaliser.
    lnc <- sum(whole$logNormConst)
    expect_identical(whole$meta$pattern, as.numeric(seq_len(prod(whole$meta$radix)) - 1))
    expect_equal(quillmoor:::log_sum_exp(meta_log_mass(whole)), lnc, tolerance = 1e-15)
    # Summed over the other covariates, the mass of a covariate's digit is
    # its mass on the grid positions of that digit.
    radix <- whole$meta$radix
    digits <- sapply(seq_along(radix), function(j) {
      (whole$meta$pattern %/% prod(radix[seq_len(j - 1)])) %% radix[j]
    })
    degrees <- space$degrees
    for (j in seq_along(radix)) {
      for (d in seq_len(radix[j]) - 1) {
        positions <- if (d < 2) which(degrees == d) else which(degrees > 1)
        expect_equal(quillmoor:::log_sum_exp(meta_log_mass(whole)[digits[, j] == d]),
                     quillmoor:::log_sum_exp(whole$logMass[j, positions]),
                     tolerance = 1e-14, info = paste(kind, j, d))
      }
    }
    set.seed(4)
    for (cuts in list(seq_len(size - 1), c(1, size - 1), sort(sample(size - 1, 6)))) {
      split <- ranges_merged(space, cuts, 4)
      expect_identical(split$meta$pattern, whole$meta$pattern, info = kind)
      expect_identical(split$meta$radix, whole$meta$radix, info = kind)
      expect_equal(meta_log_mass(split), meta_log_mass(whole), tolerance = 1e-15, info = kind)
    }
    # The same ranges merged one at a time or all at once: the same bits.
    computation <- quillmoor:::search_computation(space, FALSE)
    bounds <- unique(round(seq(0, size, length.out = 12)))
    parts <- lapply(seq_len(length(bounds) - 1L), function(i) {
      quillmoor:::native_stream_range(kind_of(space), space$data, "dependent", bounds[i + 0:1], 4, computation)
    })
    folded <- Reduce(function(a, b) quillmoor:::native_stream_merge(list(a, b), 4), parts)
    at_once <- quillmoor:::native_stream_merge(parts, 4)
    expect_identical(folded$meta, at_once$meta, info = kind)
    # A range sends back only the patterns its models fall in.
    first <- parts[[1]]
    expect_lt(length(first$meta$pattern), prod(radix))
    configs <- quillmoor:::decode_models(seq(bounds[1], bounds[2] - 1), space)
    pattern_of <- colSums(t(pmin(configs, 2)) * cumprod(c(1, radix))[seq_along(radix)])
    expect_setequal(first$meta$pattern, unique(pattern_of))
  }
  # A linear-only space sums none.
  expect_null(ranges_merged(par_spaces()$linear, 5, 4)$meta)
})

test_that("the merge refuses meta masses that do not fit and drops partial ones", {
  space <- par_spaces()$splines
  computation <- NULL
  a <- quillmoor:::native_stream_range(kind_of(space), space$data, "dependent", c(0, 10), 4)
  b <- quillmoor:::native_stream_range(kind_of(space), space$data, "dependent", c(10, 32), 4)
  merge <- function(x) quillmoor:::native_stream_merge(list(a, x), 4)
  broken <- function(...) {
    x <- b
    changes <- list(...)
    for (k in names(changes)) x$meta[k] <- list(changes[[k]])
    x
  }
  n <- length(b$meta$pattern)
  expect_error(merge(broken(radix = c(3L, 3L))), "\"radix\" of \"meta\"")
  expect_error(merge(broken(radix = c(3L, 4L, 2L))), "2 or 3")
  expect_error(merge(broken(radix = c(3L, NA, 2L))), "2 or 3")
  expect_error(merge(broken(radix = c(3L, 3L, 3L))), "meta models differ")
  expect_error(merge(broken(pattern = replace(b$meta$pattern, n, 18))), "in \\[0, 18\\)")
  expect_error(merge(broken(pattern = replace(b$meta$pattern, 1, -1))), "in \\[0, 18\\)")
  expect_error(merge(broken(pattern = replace(b$meta$pattern, 1, 0.5))), "whole numbers")
  expect_error(merge(broken(pattern = replace(b$meta$pattern, 1, NaN))), "whole numbers")
  expect_error(merge(broken(pattern = rev(b$meta$pattern))), "must increase")
  expect_error(merge(broken(pattern = b$meta$pattern[-1])), "\"logMass\" of \"meta\"")
  expect_error(merge(broken(logMassLo = 0)), "\"logMassLo\" of \"meta\"")
  expect_error(merge(broken(logMass = replace(b$meta$logMass, 1, NaN))), "not a number")
  expect_error(merge(broken(logMass = replace(b$meta$logMass, 1, Inf))), "infinite")
  expect_error(merge(broken(pattern = NULL)), "\"pattern\" of \"meta\" must be a numeric")
  expect_error(merge(broken(radix = "3")), "\"radix\" of \"meta\" must be a numeric")
  missing <- b
  missing$meta$logMassLo <- NULL
  expect_error(merge(missing), "no element \"logMassLo\"")
  bad <- b
  bad$meta <- 3
  expect_error(merge(bad), "\"meta\" must be NULL or a list")
  many <- b
  many$meta$radix <- rep(3L, 13)
  expect_error(quillmoor:::native_stream_merge(list(many), 4), "\"radix\" of \"meta\"")
  # A pattern without mass counts as absent.
  empty <- broken(logMass = replace(b$meta$logMass, 1, -Inf), logMassLo = replace(b$meta$logMassLo, 1, 0))
  expect_identical(merge(empty)$meta$pattern,
                   quillmoor:::native_stream_merge(list(a, b), 4)$meta$pattern)
  # A result without meta masses leaves the merge without them, and the rest
  # as it is.
  old <- b
  old$meta <- NULL
  without <- merge(old)
  expect_null(without$meta)
  with <- quillmoor:::native_stream_merge(list(a, b), 4)
  with$meta <- NULL
  expect_identical(without, with)
})

test_that("a search of minutes says so before it starts, with its size", {
  # (How close the estimate comes to the search's time: bench/search-estimate.R.)
  set.seed(2)
  n <- 60
  d <- as.data.frame(matrix(rnorm(n * 30), n))
  d$y <- d$V1 - d$V2 + rnorm(n)
  big <- model_space(y ~ ., d, degrees = 0:1)
  shared <- list(kind = "normal", data = big$data, model_prior = "dependent", keep = 10,
                 computation = quillmoor:::search_computation(big, FALSE))
  expect_message(quillmoor:::announce_search(big, shared, 2^30, list(type = "process"),
                                             quillmoor:::stream_tasks(2^30)),
                 "Enumerating 1,073,741,824 models on 1 worker: about")
})

test_that("the sample before a search stops at a 64th of a space of any size", {
  # 2401 models: a 64th is 37.5 models. A sample of 37 models, far under the
  # time the doubling looks for, ends the doubling all the same.
  set.seed(3)
  n <- 80
  d <- data.frame(a = runif(n), b = runif(n), c = runif(n), e = rnorm(n))
  d$y <- sin(6 * d$a) + d$b + rnorm(n, sd = 0.5)
  big <- model_space(y ~ ., d, degrees = 0:6, basis_dim = 7)
  size <- quillmoor:::space_size(big)
  expect_equal(size, 2401)
  shared <- list(kind = "normal", data = big$data, model_prior = "dependent", keep = 10,
                 computation = quillmoor:::search_computation(big, FALSE))
  # The length of every range the estimate evaluates.
  calls <- new.env()
  calls$lengths <- numeric(0)
  record <- function(range) calls$lengths <- c(calls$lengths, diff(range))
  suppressMessages(trace("native_stream_range", bquote(.(record)(range)),
                         where = asNamespace("quillmoor"), print = FALSE))
  on.exit(suppressMessages(untrace("native_stream_range", where = asNamespace("quillmoor"))),
          add = TRUE)
  quillmoor:::announce_search(big, shared, size, list(type = "process"),
                              quillmoor:::stream_tasks(size))
  # The untimed set-up of one model, then samples of 1, 2, 4, ..., 32 and 37
  # models at most (the doubling ends at a 64th however long the samples
  # take; how far it goes depends on the machine's speed).
  expect_gte(length(calls$lengths), 2)
  expect_true(all(calls$lengths >= 1))
  expect_true(all(calls$lengths <= floor(size / 64)))
  expect_true(all(calls$lengths %in% c(2^(0:5), floor(size / 64))))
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
  range <- function(r, keep = 10) quillmoor:::native_stream_range(kind_of(space), space$data, "dependent", r, keep)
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
  other <- quillmoor:::native_stream_range("normal", par_spaces()$linear$data, "dependent", c(0, 4), 10)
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

test_that("a cluster whose nodes are not sockets gets the same results", {
  skip_on_cran()
  skip_if_not_installed("parallel")
  # Nodes that wrap those of a socket cluster behind methods of their own,
  # as the nodes of an MPI cluster would be: the search loads its data on
  # them and balances its tasks with clusterApplyLB().
  ns <- asNamespace("parallel")
  registerS3method("sendData", "wrapped_node",
                   function(node, data) ns$sendData(node$inner, data), envir = ns)
  registerS3method("recvData", "wrapped_node", function(node) ns$recvData(node$inner),
                   envir = ns)
  registerS3method("recvOneData", "wrapped_cluster", function(cl) {
    ready <- which(socketSelect(lapply(cl, function(node) node$inner$con)))[1L]
    list(node = ready, value = ns$recvData(cl[[ready]]$inner))
  }, envir = ns)
  inner <- parallel::makePSOCKcluster(2)
  on.exit(parallel::stopCluster(inner), add = TRUE)
  cl <- structure(lapply(inner, function(node) structure(list(inner = node),
                                                          class = "wrapped_node")),
                  class = c("wrapped_cluster", "cluster"))
  for (kind in c("splines", "poisson")) {
    space <- par_spaces()[[kind]]
    expect_identical(search_exhaustive(space, cluster = cl, progress = FALSE),
                     search_exhaustive(space, progress = FALSE), info = kind)
  }
  set.seed(4)
  chains <- search_stochastic(par_spaces()$splines, chain_length = 30, chains = 2,
                              cluster = cl, progress = FALSE)
  set.seed(4)
  expect_identical(chains, search_stochastic(par_spaces()$splines, chain_length = 30,
                                             chains = 2, progress = FALSE))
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
    # The exact meta models of spaces with smooth covariates come along.
    expect_identical(is.null(attr(single, "metaModels")), kind == "linear", info = kind)
    for (cluster in list(2, cl)) {
      on_cluster <- streamed(cluster)
      expect_identical(on_cluster, single, info = kind)
      expect_identical(attr(on_cluster, "metaModels"), attr(single, "metaModels"), info = kind)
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
    '# a cluster of the user, whose workers are left to load it themselves',
    'cl <- parallel::makePSOCKcluster(2)',
    'c <- search_exhaustive(space, cluster = cl, progress = FALSE)',
    'cat(identical(a, b), identical(s1, s2), identical(a, c), "\\n")'), script)
  # A session whose default library path does not hold quillmoor.
  env <- c(R_LIBS = "", R_LIBS_USER = tempfile(), R_LIBS_SITE = paste(.Library.site, collapse = ":"))
  out <- system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", script), stdout = TRUE,
                 stderr = TRUE, env = paste0(names(env), "=", env))
  expect_identical(attr(out, "status"), NULL, info = paste(out, collapse = "\n"))
  expect_identical(trimws(out[length(out)]), "TRUE TRUE TRUE", info = paste(out, collapse = "\n"))

  # a worker that cannot load it says so
  cl <- parallel::makePSOCKcluster(1)
  on.exit(parallel::stopCluster(cl), add = TRUE)
  expect_error(quillmoor:::prepare_workers(cl, lib = tempfile("nolib")),
               "worker 1 could not load quillmoor from the library")
})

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

test_that("a failed task is named by its label, its range of models or its number", {
  expect_identical(quillmoor:::task_label(list(range = c(2047, 4096)), 3),
                   "the range of models 2,048 to 4,096")
  expect_identical(quillmoor:::task_label(list(label = "chain 2", range = c(0, 1)), 2),
                   "chain 2")
  expect_identical(quillmoor:::task_label(list(), 7), "task 7")
  expect_error(quillmoor:::task_failed(list(range = c(0, 10)), 1, "no such model"),
               "the search stopped: the range of models 1 to 10 failed: no such model")
})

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
  # and after an error in this process while its workers were loading the
  # data: their answers are collected, so that the next calls get their own
  backend <- list(type = "cluster", cl = cl, own = FALSE)
  expect_error(quillmoor:::run_tasks(backend, list(list(id = 1)), function(task, shared) 1,
                                     list(), function(id, value) NULL,
                                     before = function() stop("stopped while loading")),
               "stopped while loading")
  expect_identical(unlist(parallel::clusterCall(cl, function() "answer")),
                   c("answer", "answer"))
  expect_identical(run_killing(cl), 1:12)
})

test_that("a dead worker of a cluster the search started is replaced", {
  skip_on_cran()
  skip_if_not_installed("parallel")
  # (a worker gets the function with what it calls in its environment)
  pid_task <- local({
    kill_task <- killing_task
    function(task, shared) {
      kill_task(task, shared)
      Sys.getpid()
    }
  })
  tasks <- lapply(1:12, function(i) list(id = i, label = sprintf("range %d", i)))
  for (kill in list(3L, c(3L, 9L))) {
    shared <- list(kill = kill, always = integer(0), fail = integer(0),
                   flags = vapply(1:12, function(i) tempfile(), ""))
    pids <- numeric(0)
    started <- NULL
    quillmoor:::with_backend(2, function(backend) {
      started <<- backend$pids
      quillmoor:::run_tasks(backend, tasks, pid_task, shared,
                            function(id, value) pids[id] <<- value)
    })
    info <- paste("kill", paste(kill, collapse = ","))
    # every task ran; a new worker ran tasks besides the two started
    expect_length(pids, 12L)
    expect_false(anyNA(pids))
    expect_true(all(file.exists(shared$flags[kill])), info = info)
    new <- setdiff(pids, started)
    expect_length(new, length(kill))
    # and a killed worker ran nothing after its death: two workers to the end
    expect_identical(length(unique(pids[10:12])) <= 2L, TRUE, info = info)
  }
  # a search whose worker is killed gives the search in this process: the
  # range function ends its worker at the first range it runs there
  space <- par_spaces()$splines
  flag <- tempfile()
  killer <- function(task, shared) {
    if (!file.exists(flag) && task$range[1L] > 0) {
      file.create(flag)
      tools::pskill(Sys.getpid(), tools::SIGKILL)
      Sys.sleep(10)
    }
    quillmoor:::stream_task(task, shared)
  }
  en <- quillmoor:::new_enumeration(space, "dependent", quillmoor:::space_size(space))
  quillmoor:::with_backend(2, function(backend) {
    quillmoor:::run_tasks(backend, en$tasks, killer, en$shared,
                          function(id, run) quillmoor:::enumeration_done(en, id, run))
  })
  quillmoor:::enumeration_merge(en, force = TRUE)
  expect_true(file.exists(flag))
  expect_identical(en$merged, quillmoor:::stream_search(space, "dependent",
                                                       quillmoor:::space_size(space), NULL,
                                                       FALSE, NULL)$result)
})

test_that("a future whose worker dies is run again, then stops the search naming it", {
  skip_on_cran()
  skip_if_not_installed("future")
  old <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(old), add = TRUE)
  expect_error(run_killing("future", fail = 4), "range 4 failed: no such model")
  # A multisession plan does not replace a worker that has died, and later
  # futures sent to it fail too: those tasks run again in a local worker
  # process started for the retries, and the search completes.
  expect_identical(run_killing("future", kill = 3), 1:12)
  future::plan(future::multisession, workers = 2)
  # Two deaths: a range sent to a worker that had already died has not run,
  # so its own death on the retries' worker still leaves it a second run,
  # on a new one.
  expect_identical(run_killing("future", kill = c(3, 8)), 1:12)
  future::plan(future::multisession, workers = 2)
  # A task that ends every process it runs in stops the search, naming it.
  expect_error(run_killing("future", always = 5), "range 5 failed: its workers failed twice")
  future::plan(future::multisession, workers = 2)
  # A task's own error on the retry is reported as such.
  expect_error(run_killing("future", kill = 6, fail = 6), "range 6 failed")
})

test_that("tasks go in groups of consecutive tasks, a few per worker", {
  cases <- list(
    list(ids = 1:512, workers = 8, n = 16),
    list(ids = 1:5, workers = 8, n = 5),
    list(ids = c(3:10, 20:40), workers = 2, n = 5),
    list(ids = c(40:20, 1:5), workers = 1, n = 3),
    list(ids = 7L, workers = 64, n = 1),
    list(ids = 1:100, workers = 3, n = 6),
    # one per worker, as under a batch scheduler's plan
    list(ids = 1:512, workers = 8, n = 8, per_worker = 1),
    list(ids = c(3:10, 20:40), workers = 2, n = 3, per_worker = 1),
    list(ids = 1:3, workers = 8, n = 3, per_worker = 1))
  for (case in cases) {
    per_worker <- if (is.null(case$per_worker)) 2L else case$per_worker
    groups <- quillmoor:::group_tasks(case$ids, case$workers, per_worker)
    info <- paste(case$workers, "workers", length(case$ids), "ids", per_worker, "per worker")
    expect_length(groups, case$n)
    # as equal in count as they can be, except where ids jump
    if (!any(diff(sort(case$ids)) != 1L)) {
      expect_lte(diff(range(lengths(groups))), 1L)
    }
    # every id exactly once, each group consecutive
    expect_setequal(unlist(groups), case$ids)
    expect_identical(anyDuplicated(unlist(groups)), 0L, info = info)
    expect_true(all(vapply(groups, function(g) all(diff(g) == 1L), logical(1))), info = info)
    # the groups follow the order of dispatch of their first tasks
    first <- vapply(groups, function(g) match(TRUE, case$ids %in% g), integer(1))
    expect_false(is.unsorted(first), info = info)
  }
  expect_identical(quillmoor:::group_tasks(integer(0), 4), list())
})

test_that("ranges grouped per future give the search in this process to the last bit", {
  skip_on_cran()
  skip_if_not_installed("future")
  old <- future::plan(future::sequential)
  on.exit(future::plan(old), add = TRUE)
  old_opt <- options(quillmoor.search_tasks = 37L)
  on.exit(options(old_opt), add = TRUE)
  plans <- list(sequential = function() future::plan(future::sequential),
                multisession2 = function() future::plan(future::multisession, workers = 2),
                multisession3 = function() future::plan(future::multisession, workers = 3))
  spaces <- par_spaces()
  in_process <- lapply(spaces, search_exhaustive, progress = FALSE)
  best <- lapply(spaces, function(space) {
    quillmoor:::stream_search(space, "dependent", 7, NULL, FALSE, NULL)
  })
  for (plan in names(plans)) {
    plans[[plan]]()
    for (kind in names(spaces)) {
      info <- paste(plan, kind)
      expect_identical(search_exhaustive(spaces[[kind]], cluster = "future", progress = FALSE),
                       in_process[[kind]], info = info)
      # the best 7 with the floor sent with later ranges: the same merge
      expect_identical(quillmoor:::stream_search(spaces[[kind]], "dependent", 7, "future",
                                                 FALSE, NULL),
                       best[[kind]], info = info)
    }
  }
})

# Runs `fun` on twelve ranges of ten models in groups under the current plan.
run_grouped <- function(fun, shared = list()) {
  tasks <- lapply(1:12, function(i) list(id = i, range = c(10 * (i - 1), 10 * i)))
  got <- integer(0)
  quillmoor:::with_backend("future", function(backend) {
    quillmoor:::run_tasks(backend, tasks, fun, shared, function(id, value) got[id] <<- value,
                          grouped = TRUE)
  })
  got
}

test_that("a failing range of a group is named, and a group whose worker dies runs again", {
  skip_on_cran()
  skip_if_not_installed("future")
  old <- future::plan(future::sequential)
  on.exit(future::plan(old), add = TRUE)
  failing <- function(task, shared) if (task$id == 7) stop("no such model") else task$id
  expect_error(run_grouped(failing), "the range of models 61 to 70 failed: no such model")
  future::plan(future::multisession, workers = 2)
  expect_error(run_grouped(failing), "the range of models 61 to 70 failed: no such model")
  expect_identical(run_grouped(function(task, shared) task$id), 1:12)
  # a group whose worker dies is a new future; one that kills every worker
  # stops the search naming the ranges of its group
  flags <- vapply(1:12, function(i) tempfile(), "")
  expect_identical(run_grouped(killing_task, list(kill = 3, always = integer(0),
                                                  fail = integer(0), flags = flags)), 1:12)
  future::plan(future::multisession, workers = 2)
  expect_error(run_grouped(killing_task, list(kill = integer(0), always = 5,
                                              fail = integer(0), flags = flags)),
               "range of models [0-9]+ to [0-9]+ failed: its workers failed twice")
  if (.Platform$OS.type == "unix" && future::supportsMulticore()) {
    # forked workers are new for every future: the retry is a future of the
    # plan, whose process is not this one
    future::plan(future::multicore, workers = 2)
    flags <- vapply(1:12, function(i) tempfile(), "")
    pid_task <- function(task, shared) {
      value <- killing_task(task, shared)
      if (task$id == 3) Sys.getpid() else value
    }
    # (the fork that died leaves a warning that it delivered no result)
    got <- suppressWarnings(run_grouped(pid_task, list(kill = 3, always = integer(0),
                                                       fail = integer(0), flags = flags)))
    expect_identical(got[-3], (1:12)[-3])
    expect_false(got[3] == Sys.getpid())
    expect_true(file.exists(flags[3]))
  }
})

test_that("a batch scheduler's plan gets one future per worker, other plans two", {
  skip_if_not_installed("future")
  old <- future::plan(future::sequential)
  on.exit(future::plan(old), add = TRUE)
  expect_identical(quillmoor:::future_groups_per_worker(), 2L)
  future::plan(future::multisession, workers = 2)
  expect_identical(quillmoor:::future_groups_per_worker(), 2L)
  skip_if_not_installed("future.batchtools")
  future::plan(future.batchtools::batchtools_local)
  expect_identical(quillmoor:::future_groups_per_worker(), 1L)
  future::plan(future.batchtools::batchtools_slurm, workers = 8)
  expect_identical(quillmoor:::future_groups_per_worker(), 1L)
})

test_that("the trace of a future search records each future's submission and return", {
  skip_on_cran()
  skip_if_not_installed("future")
  old <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(old), add = TRUE)
  store <- quillmoor:::future_trace_store
  rm(list = ls(store), envir = store)
  # off: nothing is recorded
  expect_identical(run_grouped(function(task, shared) task$id), 1:12)
  expect_null(quillmoor:::future_trace())
  old_opt <- options(quillmoor.future_trace = TRUE)
  on.exit(options(old_opt), add = TRUE)
  slow <- function(task, shared) {
    Sys.sleep(0.1)
    task$id
  }
  start <- proc.time()[["elapsed"]]
  expect_identical(run_grouped(slow), 1:12)
  took <- proc.time()[["elapsed"]] - start
  trace <- quillmoor:::future_trace()
  # two workers, two groups each: four futures of three ranges
  expect_identical(trace$group, 1:4)
  expect_identical(trace$tasks, rep(3L, 4))
  # a future's value comes back after it was submitted, the second future of
  # a worker after its first came back, and all within the search's time
  submitted <- trace$submit_at + trace$submit_seconds
  expect_true(all(trace$submit_seconds >= 0 & trace$submit_at >= 0))
  expect_true(all(trace$back_at - submitted >= 0.25))
  expect_gte(min(trace$submit_at[3:4]), min(trace$back_at[1:2]))
  expect_lte(max(trace$back_at), took)
  if (.Platform$OS.type == "unix" && future::supportsMulticore()) {
    # a group whose worker dies is submitted again: a row of its own, the
    # first without a value
    future::plan(future::multicore, workers = 2)
    flags <- vapply(1:12, function(i) tempfile(), "")
    got <- suppressWarnings(run_grouped(killing_task, list(kill = 5, always = integer(0),
                                                           fail = integer(0), flags = flags)))
    expect_identical(got, 1:12)
    trace <- quillmoor:::future_trace()
    expect_identical(sort(trace$group), c(1L, 2L, 2L, 3L, 4L))
    expect_identical(sum(is.na(trace$back_at)), 1L)
    expect_true(is.na(trace$back_at[trace$group == 2L][1L]))
  }
})

test_that("an enumeration under a batchtools plan gives the search in this process", {
  skip_on_cran()
  skip_if_not_installed("future.batchtools")
  old <- future::plan(future.batchtools::batchtools_local)
  old_opt <- options(future.cache.path = tempfile("quillmoor-future-"),
                     quillmoor.search_tasks = 6L, quillmoor.future_trace = TRUE)
  on.exit({
    future::plan(old)
    unlink(getOption("future.cache.path"), recursive = TRUE)
    options(old_opt)
  }, add = TRUE)
  for (kind in names(par_spaces())) {
    space <- par_spaces()[[kind]]
    on_plan <- search_exhaustive(space, cluster = "future", progress = FALSE)
    # one worker: the six ranges in one job
    expect_identical(quillmoor:::future_trace()$tasks, 6L, info = kind)
    expect_identical(on_plan, search_exhaustive(space, progress = FALSE), info = kind)
  }
})

test_that("a Slurm plan without $USER is refused before any job is submitted", {
  skip_if_not_installed("future.batchtools")
  old <- future::plan(future.batchtools::batchtools_slurm)
  on.exit(future::plan(old), add = TRUE)
  user <- Sys.getenv("USER", NA)
  on.exit(if (is.na(user)) Sys.unsetenv("USER") else Sys.setenv(USER = user), add = TRUE)
  Sys.unsetenv("USER")
  expect_error(search_exhaustive(par_spaces()$linear, cluster = "future", progress = FALSE),
               "needs the environment variable USER")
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
    expect_identical(quillmoor:::read_checkpoint(file)$state$next_id, 6L)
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
  # A task after the first leaves a file when it finishes its 30 seconds.
  finished <- tempfile("finished")
  on.exit(unlink(paste0(finished, 1:6)), add = TRUE)
  slow <- function(task, shared) {
    if (task$id > 1) {
      Sys.sleep(30)
      writeLines("done", paste0(shared, task$id))
    }
    task$id
  }
  pids <- NULL
  # The master stops at the first result (as at an interrupt) while the
  # other worker is in a task of 30 seconds: it ends that worker instead of
  # waiting for the task.
  expect_error(quillmoor:::with_backend(2, function(backend) {
    pids <<- backend$pids
    quillmoor:::run_tasks(backend, tasks, slow, finished, function(id, value) stop("stopped"))
  }), "stopped")
  expect_false(any(file.exists(paste0(finished, 1:6))))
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

test_that("local workers started for a search send without delay, the session's options kept", {
  skip_on_cran()
  skip_if_not_installed("parallel")
  old <- options(socketOptions = NULL)
  on.exit(options(old), add = TRUE)
  seen <- quillmoor:::with_backend(2, function(backend) {
    unlist(parallel::clusterEvalQ(backend$cl, getOption("socketOptions")))
  })
  expect_identical(seen, c("no-delay", "no-delay"))
  expect_null(getOption("socketOptions"))
  # A search on them gives the single-process result.
  space <- par_spaces()$poisson
  expect_identical(search_exhaustive(space, cluster = 2, progress = FALSE),
                   search_exhaustive(space, progress = FALSE))
})
