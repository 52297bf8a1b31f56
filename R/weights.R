# Prior weights of a normal response: error variance sigma^2 / w_i.
#
# The weighted model is an unweighted one in transformed rows: centre the
# response and the covariates at their w-weighted means, build the spline
# bases orthogonal to [1, x] in the w-weighted inner product, and multiply
# every row by sqrt(w_i). The intercept column then is sqrt(w), and the
# closed form needs the data orthogonal to it. A Householder reflection H
# that maps sqrt(w) / |sqrt(w)| to 1 / sqrt(n) keeps every cross-product and
# turns orthogonality to sqrt(w) into a zero plain mean, which is what the
# native code expects of centred data. The log marginal likelihood then
# differs from the weighted one by 0.5 sum(log w), the same for every model.

# The row transform a -> H (sqrt(w) a) of weights `w`.
weight_transform <- function(w) {
  sqrt_w <- sqrt(w)
  v <- sqrt_w / sqrt(sum(w)) - 1 / sqrt(length(w))
  vv <- sum(v^2)
  # Equal weights need no reflection (v is rounding noise then).
  list(sqrt_w = sqrt_w, v = v, vv = if (vv < 1e-24) 0 else vv)
}

reflect <- function(tr, a) {
  if (tr$vv == 0) {
    return(a)
  }
  a - tcrossprod(tr$v, crossprod(a, tr$v)) * (2 / tr$vv)
}

# Rows of data (a vector or a matrix with n rows) into the transformed rows,
# and back.
to_weighted_rows <- function(tr, a) {
  out <- reflect(tr, a * tr$sqrt_w)
  if (is.null(dim(a))) drop(out) else out
}
from_weighted_rows <- function(tr, a) {
  out <- reflect(tr, a) / tr$sqrt_w
  if (is.null(dim(a))) drop(out) else out
}

check_normal_weights <- function(weights, n) {
  if (!is.numeric(weights) || !is.null(dim(weights)) || length(weights) != n ||
      any(!is.finite(weights)) || any(weights <= 0)) {
    arg_stop("weights", "must be a vector of positive finite numbers of length ",
             "nrow(data) = ", n)
  }
  w <- as.numeric(weights)
  if (max(w) / min(w) > 1e12) {
    arg_stop("weights", "range over more than 12 orders of magnitude (",
             format(min(w), digits = 3), " to ", format(max(w), digits = 3),
             "); rescale or drop the rows with negligible weight")
  }
  w
}

# A normal space whose design was built with the prior weights `w` (X
# centred at the weighted means, the spline bases in the weighted inner
# product), its data list taken into the transformed rows.
weight_normal_space <- function(space, w) {
  d <- space$data
  tr <- weight_transform(w)
  y <- d$y
  y_mean <- sum(w * y) / sum(w)
  # Covariates without a basis keep NULL there.
  for (j in seq_along(d$Z.list)) {
    if (!is.null(d$Z.list[[j]])) d$Z.list[[j]] <- to_weighted_rows(tr, d$Z.list[[j]])
  }
  d$y <- to_weighted_rows(tr, y - y_mean)
  X <- to_weighted_rows(tr, d$X)
  dimnames(X) <- list(NULL, colnames(d$X))
  d$X <- X
  space$data <- d
  space$weights <- w
  space$response_mean <- y_mean
  space
}

# The design of covariate j at the rows of the data in the data's own
# coordinates: its centred linear column (a grouped factor's contrast
# columns), then its spline basis when smooth.
data_design <- function(space, j, smooth) {
  d <- space$data
  design <- cbind(d$X[, term_columns(space, j), drop = FALSE], if (smooth) d$Z.list[[j]])
  if (is.null(space$weights)) {
    return(design)
  }
  from_weighted_rows(weight_transform(space$weights), design)
}

# The response of a normal space in the data's coordinates (offset removed).
normal_response <- function(space) {
  if (is.null(space$weights)) {
    return(space$data$y)
  }
  space$response_mean +
    from_weighted_rows(weight_transform(space$weights), space$data$y)
}

# Prior weights of the rows of a space: those of a weighted normal space or of
# a generalised one, else 1.
row_weights <- function(space) {
  UseMethod("row_weights", space_kind(space))
}

#' @exportS3Method row_weights quillmoor_glm_space
row_weights.quillmoor_glm_space <- function(space) space$data$family$weights

#' @exportS3Method row_weights quillmoor_normal_space
row_weights.quillmoor_normal_space <- function(space) {
  if (!is.null(space$weights)) space$weights else rep(1, space$n)
}
