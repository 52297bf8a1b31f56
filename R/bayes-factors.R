# Hyper-g/n (a = 4) log Bayes factor against the intercept-only model. The
# native marginal likelihood calls this back for n <= 99 only when its data
# list asks for the classic method (no "bfMethod" element); the spaces of
# model_space() ask for the native quadrature, which needs no call into R.
# NA tells the caller to fall back to the Laplace approximation. The
# integral over t = log g is the native quadrature (cpp_logBFhypergnRule),
# accurate to about 1e-10 in log units.
logBFhypergn <- function(n, p, R2) {
  if (length(n) != 1 || length(p) != 1 || length(R2) != 1 ||
      !is.numeric(n) || !is.numeric(p) || !is.numeric(R2) ||
      anyNA(c(n, p, R2)) || n < 2 || p < 0 || R2 < 0 || R2 >= 1) {
    return(NA_real_)
  }
  if (p == 0) return(0)
  value <- native_log_bf_hypergn_rule(as.double(n), as.double(p), as.double(R2))
  if (is.nan(value)) NA_real_ else value
}

# The method of the normal Bayes factor that the native code is asked for.
check_bayes_factor <- function(bayes_factor) {
  choices <- c("integral", "laplace")
  if (!is.character(bayes_factor) || length(bayes_factor) < 1L || anyNA(bayes_factor) ||
      !(bayes_factor[1L] %in% choices) ||
      (length(bayes_factor) > 1L && !identical(bayes_factor, choices))) {
    arg_stop("bayes_factor", 'must be "integral" or "laplace", not ',
             describe_value(bayes_factor))
  }
  bayes_factor[1L]
}

# A normal space saved by a version that did not record the method of its
# Bayes factors (no "bfMethod" in its data) is evaluated as that version
# evaluated it: the native code's classic method, hyper-g through 2F1 and
# hyper-g/n through logBFhypergn() for n <= 99 and the Laplace approximation
# in log g beyond. One message per session says so, so that the numbers,
# which differ from those of a space built now, never differ silently.
bayes_factor_notes <- new.env(parent = emptyenv())

note_saved_bayes_factor <- function(space) {
  d <- space$data
  if (is_glm_space(space) || !is.null(d$bfMethod) || isTRUE(bayes_factor_notes$classic)) {
    return(invisible(FALSE))
  }
  bayes_factor_notes$classic <- TRUE
  message(paste0(
    "This model space was saved by an earlier version of quillmoor, whose data do not ",
    "record how the Bayes factors are computed: its models are evaluated as that version ",
    "evaluated them (hyper-g through 2F1; hyper-g/n by quadrature for n <= 99 and by the ",
    "Laplace approximation in log g beyond, up to about 0.2 off the integral). Build it ",
    "again with model_space() for the quadrature in log g at every n."))
  invisible(TRUE)
}

# Share of the variation that the cross-products cannot tell from 0: fits
# with 1 - R2 below it are evaluated there. The native code holds the value.
exact_fit_residual <- function() native_exact_fit_residual()

# Tells when the linear terms of the space fit the response exactly, so that
# the models containing the covariates that do it get Bayes factors at
# 1 - R2 = 1e-12 (very large, and the largest for the fewest covariates)
# rather than a collinearity warning. Checked once, with the full linear
# design: a model fits exactly only if the full design does.
#
# On many rows the full QR is the bulk of model_space(); the least-squares
# residual of the first rows alone is a lower bound of the full one (the full
# coefficients fit those rows no better than their own least squares), so
# when that of a subset of full rank is far above the cut-off the full fit
# cannot be exact and the QR of all rows is left out.
note_exact_fit <- function(space) {
  d <- space$data
  if (ncol(d$X) == 0L || ncol(d$X) >= d$nObs - 1L) return(invisible(FALSE))
  yc <- d$y - mean(d$y)
  total <- sum(yc^2)
  if (!(total > 0)) return(invisible(FALSE))
  cut_off <- exact_fit_residual()
  head_rows <- 2000L + 10L * (ncol(d$X) + 1L)
  if (d$nObs > 2L * head_rows) {
    rows <- seq_len(head_rows)
    head_fit <- qr(cbind(1, d$X[rows, , drop = FALSE]))
    if (head_fit$rank == ncol(d$X) + 1L &&
        sum(qr.resid(head_fit, d$y[rows])^2) / total >= 1e6 * cut_off) {
      return(invisible(FALSE))
    }
  }
  design <- cbind(1, d$X)
  fit <- qr(design)
  if (fit$rank >= d$nObs) return(invisible(FALSE))
  unexplained <- sum(qr.resid(fit, d$y)^2) / total
  if (unexplained >= cut_off) return(invisible(FALSE))
  message(sprintf(paste0(
    "The response is fitted exactly by the linear terms of the covariates ",
    "(1 - R2 = %.2g for all of them together): models that fit it exactly are ",
    "evaluated at 1 - R2 = %g, which gives them very large Bayes factors and ",
    "the most to the one with the fewest covariates."), unexplained, cut_off))
  invisible(TRUE)
}
