# Exact posterior sampling of one normal additive model from cross-products:
# g from its marginal posterior, sigma^2 | g, then the linear and spline
# coefficients | g, sigma^2 from the mixed-model equations. No n x n matrix is
# formed; after the one-off cross-products a draw costs O(coefficients^3).

# Cross-products of the centred response with the columns [X_linear, Z_smooth]
# of a space: formed once, shared by every model whose covariates are among
# `linear` (covariates whose columns of X enter) and `smooth` (indices of
# Z.list).
normal_crossprods <- function(space, linear, smooth) {
  d <- space$data
  linear <- sort(unique(as.integer(linear)))
  smooth <- sort(unique(as.integer(smooth)))
  # A weighted space holds the response centred at its weighted mean.
  y_bar <- if (is.null(space$weights)) mean(d$y) else space$response_mean
  yc <- d$y - mean(d$y)
  x_columns <- term_columns(space, linear)
  W <- cbind(d$X[, x_columns, drop = FALSE],
             do.call(cbind, c(list(matrix(0, d$nObs, 0)), d$Z.list[smooth])))
  list(WtW = crossprod(W), Wty = drop(crossprod(W, yc)), yty = sum(yc^2),
       y_bar = y_bar, n = d$nObs, dim = d$dimSplineBasis,
       sum_weights = if (is.null(space$weights)) d$nObs else sum(space$weights),
       linear = linear, smooth = smooth, x_columns = x_columns)
}

# Columns of the cross-products for the linear terms of covariates `j` (all
# the columns of a grouped factor) and for the spline blocks of covariates
# `j`.
cp_linear_cols <- function(cp, space, j) match(term_columns(space, j), cp$x_columns)
cp_spline_cols <- function(cp, j) {
  start <- length(cp$x_columns) + (match(j, cp$smooth) - 1L) * cp$dim
  as.vector(outer(seq_len(cp$dim), start, `+`))
}

# Spline variance of covariate j with `df` degrees of freedom: the stored
# value for a whole number, the root of the degrees-of-freedom equation else.
spline_variance <- function(space, j, df) {
  if (is_whole_degree(df)) {
    return(space$data$rho.list[[j]][df - 1L])
  }
  spline_rho(space$data$lambdas.list[[j]], df - 1)
}

# Everything a model's draws need: the precision pieces of the coefficients,
# S = y_c' V^-1 y_c, R2 and the g-prior matrix B = X' V^-1 X.
normal_model_quantities <- function(space, config, cp) {
  linear <- which(config > 0)
  smooth <- which(config > 1)
  lin_cols <- cp_linear_cols(cp, space, linear)
  p <- length(lin_cols)
  if (cp$n <= p + 1) {
    arg_stop("config", "includes ", p, " linear coefficients, too many for ", cp$n,
             " observations (at most n - 2 = ", cp$n - 2, ")")
  }
  spl_cols <- cp_spline_cols(cp, smooth)
  cols <- c(lin_cols, spl_cols)
  A <- cp$WtW[cols, cols, drop = FALSE]
  b <- cp$Wty[cols]
  rho <- vapply(smooth, function(j) spline_variance(space, j, config[j]), numeric(1))
  m <- length(cols)
  lin <- seq_len(p)
  spl <- p + seq_len(length(spl_cols))
  if (length(smooth)) {
    # Z'Z + D^-1, and through it V^-1 = I - Z (Z'Z + D^-1)^-1 Z' (Woodbury).
    A[spl, spl] <- A[spl, spl] + diag(rep(1 / rho, each = cp$dim), length(spl))
    M_chol <- chol(A[spl, spl, drop = FALSE])
    half_zx <- backsolve(M_chol, A[spl, lin, drop = FALSE], transpose = TRUE)
    half_zy <- backsolve(M_chol, b[spl], transpose = TRUE)
    B <- A[lin, lin, drop = FALSE] - crossprod(half_zx)
    w <- b[lin] - drop(crossprod(half_zx, half_zy))
    S <- cp$yty - sum(half_zy^2)
    log_det_V <- 2 * sum(log(diag(M_chol))) + cp$dim * sum(log(rho))
  } else {
    B <- A[lin, lin, drop = FALSE]
    w <- b[lin]
    S <- cp$yty
    log_det_V <- 0
  }
  R2 <- 0
  if (p > 0) {
    B_chol <- tryCatch(chol(B), error = function(e) NULL)
    if (is.null(B_chol)) {
      arg_stop("config", "gives a model whose linear design is singular; its ",
               "posterior cannot be sampled")
    }
    R2 <- min(1, sum(backsolve(B_chol, w, transpose = TRUE)^2) / S)
  }
  layout <- coef_layout(config, space, cp$dim)
  list(A = A, b = b, B = B, S = S, R2 = R2, p = p, m = m, lin = lin, spl = spl,
       n = cp$n, rho = stats::setNames(rho, space$covariates[smooth]),
       log_det_V = log_det_V, linear = linear, smooth = smooth,
       coef_names = layout$names, columns = layout$columns)
}

# Log posterior density of z = log g (up to a constant), the Jacobian g
# included: (1 + g)^((n - 1 - p)/2) (1 + (1 - R2) g)^(-(n - 1)/2) p(g) g, with
# the hyper-g or hyper-g/n prior (a = 4) that `g_prior` names as the space's
# data list does: the integrand of the model's Bayes factor, from the native
# code that integrates it (an exact fit taken at 1 - R2 = 1e-12 there too).
log_post_z <- function(z, n, p, R2, g_prior) {
  .Call("cpp_logZDensityNormal", as.double(z), as.double(n), as.double(p),
        as.double(min(max(R2, 0), 1)), g_prior, PACKAGE = "quillmoor")
}

# The grid on which the density of z is approximated: 1000 points between
# the points where the log density has fallen 40 below its maximum.
z_grid <- function(n, p, R2, g_prior, points = 1000) {
  coarse <- seq(-60, 100, by = 0.25)
  lp <- log_post_z(coarse, n, p, R2, g_prior)
  top <- max(lp)
  inside <- which(lp > top - 40)
  if (!is.finite(top) || min(inside) == 1L || max(inside) == length(coarse)) {
    stop("the posterior of g of this model could not be bracketed (R2 = ",
         format(R2), ")", call. = FALSE)
  }
  z <- seq(coarse[min(inside) - 1L], coarse[max(inside) + 1L], length.out = points)
  list(z = z, log_dens = log_post_z(z, n, p, R2, g_prior))
}

# The draws of one model: a list with intercept, coefs, g and sigma2.
normal_draws <- function(q, space, samples, y_bar, sum_weights = q$n) {
  n <- q$n
  if (q$R2 >= 1) {
    arg_stop("config", "gives a model that fits the response exactly (R2 = 1); ",
             "the posterior of g is improper")
  }
  shape <- (n - 1) / 2
  if (q$p > 0) {
    grid <- z_grid(n, q$p, q$R2, space$data$gPrior)
    z <- native_lin_approx_dens(grid$z, grid$log_dens - max(grid$log_dens),
                                numeric(0), samples)$samples
    g <- exp(z)
    shrinkage <- g / (1 + g)
  } else {
    g <- rep(NA_real_, samples)
    shrinkage <- rep(0, samples)
  }
  sigma2 <- 1 / stats::rgamma(samples, shape = shape,
                              rate = q$S * (1 - shrinkage * q$R2) / 2)
  coefs <- matrix(0, samples, q$m, dimnames = list(NULL, q$coef_names))
  if (q$m > 0) {
    e <- matrix(stats::rnorm(q$m * samples), q$m, samples)
    lin <- q$lin
    for (i in seq_len(samples)) {
      P <- q$A
      P[lin, lin] <- P[lin, lin] + q$B / g[i]
      R <- chol(P)
      mean <- backsolve(R, backsolve(R, q$b, transpose = TRUE))
      coefs[i, ] <- mean + sqrt(sigma2[i]) * backsolve(R, e[, i])
    }
  }
  intercept <- y_bar + sqrt(sigma2 / sum_weights) * stats::rnorm(samples)
  list(intercept = intercept, coefs = coefs, g = g, sigma2 = sigma2)
}

# The raw values of covariate j in the data of the space; for a grouped
# factor the level codes 1, ..., k.
covariate_values <- function(space, j) {
  group <- space$groups[[space$covariates[j]]]
  if (!is.null(group)) {
    return(group$codes)
  }
  data_design(space, j, FALSE)[, 1L] + covariate_centre(space, j)
}

# The centring mean of a covariate with one column (by name: a space's
# centres are those of the columns of X).
covariate_centre <- function(space, j) {
  space$centres[[term_columns(space, j)]]
}

# Grid of an effect curve: the distinct values of a covariate with few of
# them, otherwise `points` equidistant values over its range; every level of
# a grouped factor.
curve_grid <- function(space, j, points) {
  group <- space$groups[[space$covariates[j]]]
  if (!is.null(group)) {
    return(seq_along(group$levels))
  }
  x <- covariate_values(space, j)
  if (!space$data$continuous[j]) {
    ux <- sort(unique(x))
    if (length(ux) <= points) return(ux)
  }
  # A smooth covariate's grid spans exactly the range of its spline basis; a
  # space whose grid has no spline degrees keeps no bases.
  basis <- if (space$data$continuous[j]) space$basis[[j]]
  r <- if (!is.null(basis$range)) basis$range else range(x)
  seq(r[1L], r[2L], length.out = points)
}

# Design of covariate j's effect at raw values x for coefficient columns:
# the centred linear term, then the spline basis when smooth. A grouped
# factor's x are level codes: the centred contrast rows of those levels.
effect_design <- function(space, j, x, smooth) {
  group <- space$groups[[space$covariates[j]]]
  if (!is.null(group)) {
    cols <- term_columns(space, j)
    rows <- group$contrasts[x, , drop = FALSE]
    return(sweep(unname(rows), 2L, space$centres[cols]))
  }
  lin <- matrix(x - covariate_centre(space, j), ncol = 1L)
  if (!smooth) {
    return(lin)
  }
  if (length(x) == 0L) {
    return(matrix(0, 0L, 1L + space$basis_dim))
  }
  cbind(lin, spline_basis_eval(space$basis[[j]], x))
}

# Draws (one row each) of the effect of covariate j at x.
effect_draws <- function(post, j, x) {
  space <- post$space
  smooth <- post$config[j] > 1
  cols <- post$columns[[match(j, which(post$config > 0))]]
  post$draws$coefs[, cols, drop = FALSE] %*% t(effect_design(space, j, x, smooth))
}

normal_posterior <- function(space, config, cp, schedule, curve_points) {
  q <- normal_model_quantities(space, config, cp)
  draws <- normal_draws(q, space, schedule$samples, cp$y_bar, cp$sum_weights)
  post <- list(config = config, draws = draws, R2 = q$R2, rho = q$rho,
               columns = q$columns,
               samples = schedule$samples, schedule = schedule, space = space)
  post$curves <- posterior_curves(post, curve_points)
  class(post) <- "quillmoor_posterior"
  post
}
