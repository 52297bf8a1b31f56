# Model spaces of generalised responses (binomial, Poisson, Gaussian with a
# link): the data list of the integrated Laplace approximation.

# "binomial, logit link": the family and link of a space or a models table.
family_label <- function(family) {
  paste0(family$family, ", ", family$link, " link")
}

glm_space <- function(frame, covariates, family, degrees, basis_dim, g_prior,
                      weights, offset, phi, formula, control) {
  family <- resolve_glm_family(family)
  control <- check_glm_options(control)
  n <- frame$n
  check_design_rows(n)
  offset_given <- !is.null(offset)
  offsets <- check_offset(offset, n)
  phi <- check_phi(phi, family)
  response <- glm_response(frame$response, family, weights, frame$response_name)
  y <- response$y
  prior_weights <- response$weights
  warn_non_integer_counts(y, family, frame$response_name)

  if (is.null(phi)) {
    phi <- default_gaussian_phi(family, raw_design(covariates, n), y, prior_weights,
                                offsets)
  }
  g_prior <- resolve_g_prior(g_prior, n)

  null_fit <- glm_null_fit(family, y, prior_weights, offsets, phi)
  if (is.null(null_fit) || any(!is.finite(null_fit$weights)) || any(null_fit$weights <= 0)) {
    arg_stop("formula", "has response '", frame$response_name, "' for which the ",
             "intercept-only ", family$family, "(link = \"", family$link, "\") model ",
             "has no finite maximum likelihood fit (a constant binomial or zero count ",
             "response?)")
  }
  w0 <- null_fit$weights

  # X centred by the W0-weighted means, so that it is W0-orthogonal to the
  # intercept; the spline bases W0-orthogonal to the intercept and X.
  design <- design_list(covariates, n, degrees, basis_dim, weights = w0)

  family_list <- list(
    family = family$family,
    link = family$link,
    weights = prior_weights,
    phi = phi,
    dispersions = phi / prior_weights,
    offsets = offsets,
    linPredStart = family$linkfun(response$mustart)
  )
  data <- c(list(Y = y), design$data, list(
    family = family_list,
    weightMatrixEntries = w0,
    nullModelLogMargLik = null_log_marg_lik(null_fit),
    gPrior = g_prior
  ))

  new_space("glm", data, family, formula, frame, covariates, design, degrees, basis_dim,
            g_prior, if (offset_given) offsets else NULL, computation = control,
            null_fit = null_fit[c("intercept", "eta", "mu")])
}

# A Poisson response that is not a count is taken, as glm() takes it, with a
# warning: its likelihood is then not that of any Poisson law.
warn_non_integer_counts <- function(y, family, response_name) {
  if (family$family != "poisson") {
    return(invisible(NULL))
  }
  off <- abs(y - round(y)) > 1e-7 * pmax(1, abs(y))
  if (any(off)) {
    warning(sprintf(paste0("The response '%s' has %d non-integer value%s (the first %s) ",
                           "for poisson(), a family of counts: its log-likelihood is used ",
                           "as it stands, as glm() does"),
                    response_name, sum(off), if (sum(off) > 1L) "s" else "",
                    format(y[which(off)[1L]])), call. = FALSE)
  }
  invisible(NULL)
}
