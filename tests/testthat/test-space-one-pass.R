# model_space() reads each column of the data in as few passes as it can: the
# missing values by anyNA(), the non-finite values and the scale by the
# smallest and largest value, the centred design without copies of the
# covariates, the intercept-only fit without the AIC. Each must decide and
# give what the plain computation over every value decides and gives.

one_pass_vectors <- function() {
  list(plain = c(0.5, -2, 3), negative_extreme = c(-7, 1, 2), single = 4,
       integers = c(3L, -9L, 5L), logical = c(TRUE, FALSE, TRUE),
       with_na = c(1, NA, 2), with_na_integer = c(1L, NA_integer_),
       with_nan = c(1, NaN, 2), nan_first = c(NaN, 1), inf = c(1, Inf), neg_inf = c(-Inf, 2),
       both_inf = c(-Inf, Inf), nan_and_inf = c(Inf, NaN, -1), only_na = NA_real_,
       huge = c(-2e100, 1), tiny_spread = 1 + c(0, 1e-12, 2e-12), tiny = c(0, 1e-101),
       constant = c(2, 2, 2))
}

test_that("the smallest and largest value tell what every value tells", {
  for (k in names(one_pass_vectors())) {
    x <- one_pass_vectors()[[k]]
    r <- quillmoor:::finite_range(x)
    expect_identical(is.null(r), any(!is.finite(x)), info = k)
    if (is.null(r)) next
    expect_identical(r, c(min(x), max(x)), info = k)
    expect_identical(max(abs(r)), max(abs(x)), info = k)
  }
})

test_that("the scale check from the range refuses what the check over all values refuses", {
  # the rule written over every value
  refused <- function(x) {
    scale <- max(abs(x))
    spread <- max(x) - min(x)
    scale > 1e100 || (spread > 0 && (spread < 1e-100 || spread < 1e-8 * scale))
  }
  vectors <- one_pass_vectors()
  vectors <- vectors[vapply(vectors, function(x) all(is.finite(x)), TRUE)]
  vectors$big_ok <- c(-1e99, 1e99)
  vectors$shifted <- 1e6 + c(0, 1e-3)
  vectors$shifted_too_far <- 1e9 + c(0, 1e-3)
  for (k in names(vectors)) {
    x <- vectors[[k]]
    r <- quillmoor:::finite_range(x)
    got <- tryCatch(quillmoor:::check_scale(x, "v", range = r), error = function(e) e)
    expect_identical(inherits(got, "error"), refused(x), info = k)
    # the default range is the same
    again <- tryCatch(quillmoor:::check_scale(x, "v"), error = function(e) e)
    expect_identical(inherits(again, "error"), refused(x), info = k)
    if (inherits(got, "error")) {
      expect_identical(conditionMessage(got), conditionMessage(again), info = k)
    }
  }
})

# Four covariates of every kind (continuous, 0/1, logical, factor) and a
# response of each family.
one_pass_data <- function(n = 60, seed = 17) {
  set.seed(seed)
  d <- data.frame(a = runif(n), b = rbinom(n, 1, 0.5), l = runif(n) > 0.5,
                  g = factor(sample(c("p", "q", "r"), n, replace = TRUE)))
  eta <- sin(2 * pi * d$a) + 0.4 * d$b
  d$y <- eta + rnorm(n, sd = 0.5)
  d$yb <- rbinom(n, 1, plogis(eta))
  d$yc <- rpois(n, exp(0.3 + 0.5 * eta))
  d
}

one_pass_kinds <- list(
  normal_linear = list(response = "y", family = "gaussian", degrees = 0:1),
  normal_spline = list(response = "y", family = "gaussian", degrees = 0:3),
  binomial = list(response = "yb", family = "binomial", degrees = 0:1),
  poisson_spline = list(response = "yc", family = "poisson", degrees = c(0, 1, 3)))

one_pass_space <- function(kind, data, ...) {
  f <- stats::reformulate(c("a", "b", "l", "g"), kind$response)
  suppressMessages(model_space(f, data, family = kind$family, degrees = kind$degrees,
                               basis_dim = 5, ...))
}

test_that("non-finite and missing values are refused with their messages in every kind of space", {
  d <- one_pass_data()
  for (k in names(one_pass_kinds)) {
    kind <- one_pass_kinds[[k]]
    resp <- kind$response
    cases <- list(
      list(change = function(d) { d$a[5] <- Inf; d },
           message = "`data` has non-finite values in covariate 'a'"),
      list(change = function(d) { d$a[9] <- -Inf; d },
           message = "`data` has non-finite values in covariate 'a'"),
      list(change = function(d) { d$b[2] <- NA; d },
           message = "`data` has missing values in column\\(s\\) 'b'"),
      list(change = function(d) { d$a[1] <- NaN; d$g[3] <- NA; d },
           message = "`data` has missing values in column\\(s\\) 'a', 'g'"),
      list(change = function(d) { d[[resp]][4] <- Inf; d },
           message = paste0("`formula` has response '", resp, "'")),
      list(change = function(d) { d$a <- 1 + d$a * 1e-12; d },
           message = "`data` has covariate 'a' whose values differ by at most"),
      list(change = function(d) { d$a <- d$a * 1e200; d },
           message = "`data` has covariate 'a' with values up to"))
    for (i in seq_along(cases)) {
      expect_error(one_pass_space(kind, cases[[i]]$change(d)), cases[[i]]$message,
                   info = paste(k, i))
    }
    # offset and subset are columns of the data (evaluated there)
    with_off <- d
    with_off$off <- 0
    with_off$off[7] <- Inf
    expect_error(one_pass_space(kind, with_off, offset = off),
                 "`offset` must be a finite numeric vector", info = k)
    # an infinite value only in a row that `subset` leaves out is no error
    bad <- d
    bad$a[5] <- Inf
    bad$keep <- seq_len(nrow(d)) != 5L
    good <- transform(d, keep = bad$keep)
    expect_identical(one_pass_space(kind, bad, subset = keep)$data,
                     one_pass_space(kind, good, subset = keep)$data, info = k)
  }
})

test_that("missing values in a matrix column are found and their rows dropped", {
  d <- one_pass_data()
  trials <- sample(2:5, nrow(d), replace = TRUE)
  succ <- rbinom(nrow(d), trials, 0.4)
  d$resp <- cbind(succ, trials - succ)
  d$resp[c(4, 11), 2] <- NA
  f <- resp ~ a + b + g
  expect_error(model_space(f, d, family = binomial(), degrees = 0:1),
               "`data` has missing values in column\\(s\\) 'resp'")
  omitted <- model_space(f, d, family = binomial(), degrees = 0:1, na.action = na.omit)
  kept <- which(stats::complete.cases(d$resp))
  subset <- model_space(f, d, family = binomial(), degrees = 0:1, subset = kept)
  expect_identical(omitted$data, subset$data)
  expect_identical(omitted$n_omitted, 2L)
})

test_that("the centred design is the centred raw design for named, single and grouped columns", {
  set.seed(19)
  n <- 101
  named <- stats::setNames(rnorm(n), paste0("r", seq_len(n)))
  two_levels <- matrix(as.numeric(runif(n) > 0.5), ncol = 1L, dimnames = list(NULL, "f.b"))
  with_rows <- matrix(rnorm(2 * n), ncol = 2L,
                      dimnames = list(paste0("row", seq_len(n)), c("m.1", "m.2")))
  covs <- list(
    v = list(name = "v", x = named),
    i = list(name = "i", x = sample(-5:5, n, TRUE)),
    f = list(name = "f", x = two_levels),
    m = list(name = "m", x = with_rows),
    nameless = list(name = NULL, x = runif(n)))
  cases <- list(all = covs, named = covs["v"], single = covs["f"], rows = covs[c("v", "m")],
                nameless = covs["nameless"])
  expect_centring_as_in_r(cases, n)
})

test_that("the intercept-only fit without the AIC is glm.fit's fit with it, bit for bit", {
  set.seed(23)
  n <- 80
  x <- runif(n)
  offset <- rnorm(n, 0, 0.2)
  w <- runif(n, 0.5, 2)
  trials <- sample(1:6, n, TRUE)
  cases <- list(
    logit = list(family = binomial(), y = rbinom(n, 1, 0.3), w = rep(1, n), offset = rep(0, n)),
    logit_offset = list(family = binomial(), y = rbinom(n, 1, 0.6), w = rep(1, n), offset = offset),
    probit_trials = list(family = binomial("probit"), y = rbinom(n, trials, 0.3) / trials,
                         w = trials, offset = offset),
    cloglog = list(family = binomial("cloglog"), y = rbinom(n, 1, 0.2), w = rep(1, n),
                   offset = rep(0, n)),
    poisson = list(family = poisson(), y = rpois(n, 3), w = w, offset = offset),
    poisson_sqrt = list(family = poisson("sqrt"), y = rpois(n, 2), w = rep(1, n),
                        offset = rep(0, n)),
    gaussian_log = list(family = gaussian("log"), y = exp(1 + x + rnorm(n, 0, 0.1)), w = w,
                        offset = offset))
  # the fit as written with the family's own AIC: glm.fit from the weighted
  # mean, then from its own result until the intercept settles
  oracle <- function(family, y, w, offset, tol = 1e-12) {
    mu_bar <- sum(w * y) / sum(w)
    fit <- function(start) {
      suppressWarnings(stats::glm.fit(matrix(1, n, 1L), y, weights = w, offset = offset,
                                      family = family, start = start,
                                      mustart = if (is.null(start)) rep(mu_bar, n),
                                      control = stats::glm.control(epsilon = tol,
                                                                   maxit = 200L)))
    }
    beta <- unname(fit(NULL)$coefficients[1L])
    for (restart in 1:20) {
      polished <- unname(fit(beta)$coefficients[1L])
      settled <- abs(polished - beta) <= tol * (abs(beta) + tol)
      beta <- polished
      if (settled) break
    }
    beta
  }
  for (k in names(cases)) {
    cs <- cases[[k]]
    phi <- if (cs$family$family == "gaussian") 0.5 else 1
    got <- quillmoor:::glm_null_fit(cs$family, cs$y, cs$w, cs$offset, phi)
    expect_identical(got$intercept, oracle(cs$family, cs$y, cs$w, cs$offset), info = k)
    eta <- got$intercept + cs$offset
    expect_identical(got$weights, cs$family$mu.eta(eta)^2 /
                       (cs$family$variance(cs$family$linkinv(eta)) * (phi / cs$w)), info = k)
  }
})

test_that("spaces of every kind search to the same table whether or not the rows are all kept", {
  d <- one_pass_data(n = 70)
  for (k in names(one_pass_kinds)) {
    kind <- one_pass_kinds[[k]]
    whole <- one_pass_space(kind, d)
    # the same rows through the copy that a subset makes
    doubled <- rbind(d, d)
    doubled$first <- seq_len(nrow(doubled)) <= nrow(d)
    doubled <- one_pass_space(kind, doubled, subset = first)
    expect_identical(whole$data, doubled$data, info = k)
    a <- suppressWarnings(search_exhaustive(whole, progress = FALSE))
    b <- suppressWarnings(search_exhaustive(doubled, progress = FALSE))
    expect_identical(a$logMargLik, b$logMargLik, info = k)
  }
})

test_that("the design centred natively has the bits of colMeans(), colSums() and sum()", {
  set.seed(29)
  n <- 20011
  # sums where the order and the precision of the additions show: large
  # values that cancel, a long run of small ones, a shift far from zero
  columns <- list(
    cancelling = c(1e15, rnorm(n - 2), -1e15),
    small_after_large = c(1e10, rep(1e-7, n - 1)),
    shifted = 1e6 + runif(n),
    counts = as.double(rpois(n, 3)),
    grouped = cbind(rnorm(n, 5, 1e-3), rexp(n)))
  raw <- do.call(cbind, columns)
  for (w in list(NULL, runif(n, 0.1, 10), c(rep(1e-6, n - 1), 1e6))) {
    got <- .Call("cpp_centredDesign", columns, n, w, PACKAGE = "quillmoor")
    centres <- if (is.null(w)) colMeans(raw) else colSums(raw * w) / sum(w)
    expect_identical(attr(got, "centres"), unname(centres))
    attr(got, "centres") <- NULL
    expect_identical(got, unname(raw - rep(centres, each = n)))
  }
})

test_that("the native centring refuses columns and weights that do not fit", {
  x <- c(1, 2, 4)
  cases <- list(
    list(list(x, 1:3), 3L, NULL, "every column must be of type double"),
    list(list(x, c(1, 2)), 3L, NULL, "a vector must have length n"),
    list(list(matrix(1, 2, 2)), 3L, NULL, "a matrix must have n rows"),
    list(x, 3L, NULL, "\"columns\" must be a list"),
    list(list(x), 0L, NULL, "\"n\" must be positive"),
    list(list(x), 3L, c(1, 2), "\"weights\" must be NULL or a double vector of length n"),
    list(list(x), 3L, 1:3, "\"weights\" must be NULL or a double vector of length n"))
  for (cs in cases) {
    expect_error(.Call("cpp_centredDesign", cs[[1]], cs[[2]], cs[[3]], PACKAGE = "quillmoor"),
                 cs[[4]], fixed = TRUE, info = cs[[4]])
  }
  # an empty list gives an n x 0 design
  empty <- .Call("cpp_centredDesign", list(), 3L, NULL, PACKAGE = "quillmoor")
  expect_identical(dim(empty), c(3L, 0L))
})

test_that("a weighted normal space holds the weighted design in the transformed rows", {
  d <- one_pass_data(n = 70)
  d$w <- runif(nrow(d), 0.3, 3)
  d$off <- rnorm(nrow(d), 0, 0.1)
  for (degrees in list(0:1, 0:3)) {
    space <- suppressMessages(model_space(y ~ a + b + l + g, d, degrees = degrees,
                                          basis_dim = 5, weights = w, offset = off))
    w <- d$w
    tr <- quillmoor:::weight_transform(w)
    raw <- cbind(a = d$a, b = d$b, l = as.numeric(d$l), g.q = as.numeric(d$g == "q"),
                 g.r = as.numeric(d$g == "r"))
    centres <- colSums(raw * w) / sum(w)
    info <- paste(max(degrees))
    expect_identical(space$centres, centres, info = info)
    X <- quillmoor:::to_weighted_rows(tr, sweep(raw, 2L, centres))
    dimnames(X) <- list(NULL, colnames(raw))
    expect_identical(space$data$X, X, info = info)
    y <- d$y - d$off
    expect_identical(space$data$y,
                     quillmoor:::to_weighted_rows(tr, y - sum(w * y) / sum(w)), info = info)
    # the continuous covariate's basis built in the weighted inner product,
    # the others without one
    if (max(degrees) >= 2) {
      sp <- quillmoor:::spline_setup(d$a, 5L, max(degrees), weights = w)
      expect_identical(space$data$Z.list[[1]], quillmoor:::to_weighted_rows(tr, sp$Z),
                       info = info)
      expect_identical(space$data$rho.list[[1]], sp$rho, info = info)
      expect_identical(space$basis[[1]], sp$transform, info = info)
    } else {
      expect_null(space$data$Z.list[[1]])
    }
    expect_true(all(vapply(space$data$Z.list[-1], is.null, TRUE)), info = info)
  }
})
