# Families of generalised model spaces: the response in the form the native
# code reads, the prior weights and dispersions, the offsets, and the
# intercept-only fit that gives the fixed weights W0 and the null model's
# log marginal likelihood.

glm_family_names <- c("binomial", "poisson", "gaussian")
glm_link_names <- c("logit", "probit", "cloglog", "log", "identity", "inverse")

# A family object from what `glm()` accepts: a family object, a family
# function or its name. Checks that the native code has this family and link.
resolve_glm_family <- function(family) {
  family <- resolve_family(family)
  if (!(family$family %in% glm_family_names)) {
    arg_stop("family", "is ", family$family, "(), which is not available; use ",
             "binomial(), poisson() or gaussian()")
  }
  if (!(family$link %in% glm_link_names)) {
    arg_stop("family", "has link '", family$link, "', which is not available; links: ",
             paste0('"', glm_link_names, '"', collapse = ", "))
  }
  needed <- c("linkfun", "linkinv", "mu.eta", "variance", "initialize")
  missing <- needed[!vapply(needed, function(k) !is.null(family[[k]]), logical(1))]
  if (length(missing)) {
    arg_stop("family", "lacks the element(s) ", quote_names(missing))
  }
  family
}

# The response of a generalised model: y on the scale the native code reads
# (binomial proportions), the prior weights (binomial: trials) and R's own
# starting means. Runs the family's own `initialize`, as glm() does, after
# checks whose messages name the response.
glm_response <- function(y, family, weights, response_name) {
  n <- NROW(y)
  fam <- family$family
  what <- paste0("response '", response_name, "'")
  if (fam == "binomial") {
    if (is.factor(y)) {
      # glm()'s coding: the first level is failure, every other level success.
      y <- as.numeric(y != levels(y)[1L])
    } else if (is.logical(y)) {
      y <- as.numeric(y)
    } else if (is.matrix(y)) {
      if (ncol(y) != 2L || !is.numeric(y)) {
        arg_stop("formula", "has ", what, " as a matrix with ", ncol(y),
                 " columns; a binomial response matrix has two numeric columns, ",
                 "successes and failures")
      }
      if (!is.null(weights)) {
        arg_stop("weights", "must be NULL for a response of successes and failures: ",
                 "the numbers of trials are their row sums")
      }
      if (any(!is.finite(y)) || any(y < 0)) {
        arg_stop("formula", "has ", what, " with negative or non-finite counts; ",
                 "binomial() needs successes and failures >= 0")
      }
      if (any(rowSums(y) == 0)) {
        arg_stop("formula", "has ", what, " with rows of zero trials; drop those rows")
      }
    } else if (is.numeric(y)) {
      if (any(!is.finite(y)) || any(y < 0 | y > 1)) {
        arg_stop("formula", "has ", what, " outside [0, 1]; binomial() takes 0/1 ",
                 "values, a factor, proportions with `weights` as the numbers of ",
                 "trials, or a two-column matrix of successes and failures")
      }
    } else {
      arg_stop("formula", "has ", what, " of class ", class(y)[1L], "; binomial() ",
               "takes a numeric, logical or factor vector or a two-column matrix")
    }
  } else {
    if (!is.numeric(y) || !is.null(dim(y))) {
      arg_stop("formula", "has ", what, ", which must be a numeric vector for ", fam, "()")
    }
    if (any(!is.finite(y))) {
      arg_stop("formula", "has ", what, " with non-finite values")
    }
    if (fam == "poisson" && (any(y < 0))) {
      arg_stop("formula", "has ", what, " with negative values; poisson() needs ",
               "counts >= 0")
    }
  }
  if (fam == "gaussian" && family$link %in% c("log", "inverse") &&
      any(if (family$link == "log") y <= 0 else y == 0)) {
    arg_stop("formula", "has ", what, " with values ",
             if (family$link == "log") "<= 0" else "equal to 0",
             ", outside the range of gaussian(link = \"", family$link, "\")")
  }
  if (is.null(weights)) {
    weights <- rep(1, n)
  } else if (!is.numeric(weights) || length(weights) != n || any(!is.finite(weights)) ||
             any(weights <= 0)) {
    arg_stop("weights", "must be a vector of positive finite numbers of length ",
             "nrow(data) = ", n)
  } else if (is.null(dim(weights))) {
    weights <- as.numeric(weights)
  } else {
    arg_stop("weights", "must be a vector, not a matrix")
  }

  # R's own initialisation: binomial proportions and trials, starting means.
  env <- list2env(list(y = y, nobs = n, weights = weights, start = NULL, etastart = NULL,
                       mustart = NULL, offset = rep(0, n), family = family),
                  parent = environment(family$variance))
  init <- tryCatch(eval(family$initialize, env), error = function(e) e)
  if (inherits(init, "error")) {
    arg_stop("formula", "has ", what, " that ", family$family, "(link = \"",
             family$link, "\") cannot take: ", conditionMessage(init))
  }
  y <- as.numeric(env$y)
  weights <- as.numeric(env$weights)
  mustart <- as.numeric(env$mustart)
  if (!family$validmu(mustart) || !family$valideta(family$linkfun(mustart))) {
    arg_stop("formula", "has ", what, " outside the range of ", family$family,
             "(link = \"", family$link, "\")")
  }
  list(y = y, weights = weights, mustart = mustart)
}

# The log-likelihood that the native code uses: minus half the deviance for
# binomial and Poisson responses, -0.5 sum w (y - mu)^2 / phi for Gaussian.
glm_loglik <- function(family, y, mu, weights, phi) {
  xlogx <- function(a, b) ifelse(a > 0, a * log(a / b), 0)
  switch(family,
         binomial = -sum(weights * (xlogx(y, mu) + xlogx(1 - y, 1 - mu))),
         poisson = sum(weights * (y - mu - xlogx(y, mu))),
         gaussian = -0.5 * sum(weights * (y - mu)^2) / phi)
}

# Maximum likelihood fit of the intercept-only model with offsets, by
# stats::glm.fit; NULL where it has no finite fit: a weighted mean of y
# outside the link's range (a constant binomial or all-zero count response)
# or no convergence. Without offsets the fitted mean is the weighted mean of
# y for every link.
glm_null_fit <- function(family, y, weights, offset, phi, tol = 1e-12, max_iter = 200L) {
  dispersions <- phi / weights
  mu_bar <- sum(weights * y) / sum(weights)
  if (!is.finite(family$linkfun(mu_bar))) {
    return(NULL)
  }
  # glm.fit's iterations read the deviance, never the AIC it works out at the
  # end (a pass of density evaluations over every row), which is not used.
  fit_family <- family
  fit_family$aic <- function(y, n, mu, wt, dev) NA_real_
  intercept_only <- matrix(1, length(y), 1L)
  fit_from <- function(start) {
    fit <- tryCatch(suppressWarnings(
      stats::glm.fit(intercept_only, y, weights = weights, offset = offset,
                     family = fit_family, start = start,
                     mustart = if (is.null(start)) rep(mu_bar, length(y)),
                     control = stats::glm.control(epsilon = tol, maxit = max_iter))),
      error = function(e) NULL)
    if (is.null(fit) || !fit$converged || fit$boundary ||
        !is.finite(fit$coefficients[1L])) {
      return(NULL)
    }
    unname(fit$coefficients[1L])
  }
  # glm.fit stops on the relative change of the deviance, which for a link
  # that is not canonical leaves the intercept some 1e-8 short; restarting
  # from its result takes further scoring steps until the intercept settles.
  beta <- fit_from(NULL)
  for (restart in seq_len(20L)) {
    if (is.null(beta)) {
      return(NULL)
    }
    polished <- fit_from(beta)
    if (is.null(polished)) {
      return(NULL)
    }
    settled <- abs(polished - beta) <= tol * (abs(beta) + tol)
    beta <- polished
    if (settled) break
  }
  eta <- beta + offset
  mu <- family$linkinv(eta)
  w0 <- family$mu.eta(eta)^2 / (family$variance(mu) * dispersions)
  list(intercept = beta, eta = eta, mu = mu, weights = w0,
       loglik = glm_loglik(family$family, y, mu, weights, phi))
}

# Laplace approximation of the intercept-only model under a flat prior on the
# intercept: the log-likelihood at the fit plus log sqrt(2 pi / sum W0).
null_log_marg_lik <- function(fit) {
  fit$loglik + 0.5 * log(2 * pi) - 0.5 * log(sum(fit$weights))
}

# Dispersion of a Gaussian model with a link when the user gives none: the
# residual variance (Pearson) of the full linear model in that link.
default_gaussian_phi <- function(family, X, y, weights, offset) {
  fit <- tryCatch(suppressWarnings(
    stats::glm.fit(cbind(1, X), y, weights = weights, offset = offset, family = family,
                   mustart = pmax(y, if (family$link %in% c("log", "inverse")) 1e-8 else -Inf))),
    error = function(e) NULL)
  df <- length(y) - ncol(X) - 1L
  if (is.null(fit) || !fit$converged || df < 1L) {
    arg_stop("phi", "could not be estimated from the full linear model",
             if (df < 1L) " (too few observations)", "; give it explicitly")
  }
  phi <- sum(weights * (y - fit$fitted.values)^2) / df
  if (!is.finite(phi) || phi <= 0) {
    arg_stop("phi", "could not be estimated from the full linear model; give it explicitly")
  }
  phi
}

check_offset <- function(offset, n) {
  if (is.null(offset)) {
    return(rep(0, n))
  }
  if (!is.numeric(offset) || !is.null(dim(offset)) || length(offset) != n ||
      any(!is.finite(offset))) {
    arg_stop("offset", "must be a finite numeric vector of length nrow(data) = ", n)
  }
  as.numeric(offset)
}

check_phi <- function(phi, family) {
  if (family$family != "gaussian") {
    if (!is.null(phi) && !(is.numeric(phi) && length(phi) == 1L && isTRUE(phi == 1))) {
      arg_stop("phi", "must be NULL for ", family$family, "(), whose dispersion is 1")
    }
    return(1)
  }
  if (is.null(phi)) {
    return(NULL)
  }
  if (!is.numeric(phi) || length(phi) != 1L || !is.finite(phi) || phi <= 0) {
    arg_stop("phi", "must be a single positive number (the known dispersion), not ",
             describe_value(phi))
  }
  as.numeric(phi)
}

resolve_family <- function(family) {
  if (is.character(family) && length(family) == 1L) {
    family <- tryCatch(get(family, envir = asNamespace("stats"), mode = "function"),
                       error = function(e) arg_stop("family", "names an unknown family '", family, "'"))
  }
  if (is.function(family)) family <- family()
  if (!inherits(family, "family")) {
    arg_stop("family", "must be a family object such as gaussian()")
  }
  family
}

is_normal_family <- function(family) {
  identical(family$family, "gaussian") && identical(family$link, "identity")
}
