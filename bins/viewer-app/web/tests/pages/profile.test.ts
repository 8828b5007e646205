// The profile page in the built app against the fake conductor.
import { expect, test } from './fixtures';
import type { Page } from '@playwright/test';
import type { AccountUser } from './conductor-accounts';
import { accountPages } from './account-pages';

const app = accountPages();
let ada: AccountUser;

test.beforeEach(() => {
  ada = app.accounts.addUser({ email: 'ada@example.com', display_name: 'Ada Lovelace', phone: '+44 1' });
});

async function openProfile(user: AccountUser = ada) {
  const opened = await app.open({ signedInAs: user });
  await opened.goto('/app/profile');
  await opened.page.getByTestId('profile-general').waitFor();
  return opened;
}

const general = (page: Page) => page.getByTestId('profile-general');
const save = (page: Page) => general(page).getByRole('button', { name: 'Save' });

/** A PNG-typed file of exactly `size` bytes. */
const image = (size: number) => ({ name: 'me.png', mimeType: 'image/png', buffer: Buffer.alloc(size, 7) });

test.describe('general section', () => {
  test('an avatar one byte over 256 KB is refused; exactly 256 KB is taken and saved', async () => {
    const { page, context } = await openProfile();
    await page.getByTestId('avatar-input').setInputFiles(image(262_145));
    await expect(general(page).getByRole('alert')).toHaveText('Image is 256 KB. Pick something under 256 KB.');
    await expect(save(page)).toBeDisabled();

    await page.getByTestId('avatar-input').setInputFiles(image(262_144));
    await expect(general(page).getByRole('alert')).toHaveCount(0);
    await expect(general(page).locator('img')).toHaveAttribute('src', /^data:image\/png;base64,/);
    await save(page).click();
    await expect(general(page)).toContainText('Profile updated.');
    expect(ada.avatar_url).toMatch(/^data:image\/png;base64,Bw/);
    // The sidebar's profile link shows the new picture.
    await expect(page.getByTestId('profile-link').locator('img')).toHaveAttribute('src', ada.avatar_url!);
    await context.close();
  });

  test('clearing the name and the phone sends null for both', async () => {
    const { page, context } = await openProfile();
    await expect(save(page)).toBeDisabled();
    await page.locator('#profile-name').fill('  ');
    await page.locator('#profile-phone').fill('');
    await save(page).click();
    await expect(general(page)).toContainText('Profile updated.');
    const patch = app.conductor.requests.filter((r) => r.method === 'PATCH' && r.path === '/api/v1/me').at(-1);
    expect(patch?.body).toEqual({ display_name: null, phone: null, avatar_url: null });
    await expect(page.getByTestId('profile-link')).toContainText('ada');
    await context.close();
  });
});

test.describe('a refused save', () => {
  test('shows the conductor’s text and keeps what was typed', async () => {
    const { page, context } = await openProfile();
    app.conductor.route('PATCH', '/api/v1/me', { status: 422, body: { error: 'display name too long' } });
    await page.locator('#profile-name').fill('Augusta Ada King');
    await save(page).click();
    await expect(general(page).getByRole('alert')).toHaveText('display name too long');
    await expect(page.locator('#profile-name')).toHaveValue('Augusta Ada King');
    await expect(save(page)).toBeEnabled();
    await context.close();
  });
});

test.describe('e-mail and one-time-code sections', () => {
  test('an e-mail change is requested with the password and applied on confirmation', async () => {
    const { page, context } = await openProfile();
    const section = page.getByTestId('profile-email');
    const request = section.getByRole('button', { name: 'Change email' });
    await page.locator('#email-new').fill('  ada@lovelace.org ');
    await expect(request).toBeDisabled();
    await page.locator('#email-password').fill('wrong');
    await request.click();
    await expect(section.getByRole('alert')).toHaveText('current password is incorrect');
    await expect(page.locator('#email-new')).toHaveValue('ada@lovelace.org');
    await page.locator('#email-password').fill(ada.password);
    await request.click();
    await expect(section).toContainText('Change to ada@lovelace.org requested.');
    await section.getByRole('button', { name: 'Confirm change' }).click();
    await expect(section).toContainText('Email updated.');
    expect(ada.email).toBe('ada@lovelace.org');
    await expect(page.locator('header p')).toHaveText('ada@lovelace.org');
    await context.close();
  });

  test('enrolling needs exactly six digits; once on, disabling asks for the password and a code', async () => {
    const { page, context } = await openProfile();
    const section = page.getByTestId('profile-totp');
    await section.getByRole('button', { name: 'Enable 2FA' }).click();
    await expect(section.getByRole('img', { name: 'TOTP QR code' })).toHaveAttribute('src', 'data:image/png;base64,iVBORw0KGgo=');
    const confirm = section.getByRole('button', { name: 'Confirm' });
    await page.locator('#totp-enroll-code').fill('24681');
    await expect(confirm).toBeDisabled();
    await page.locator('#totp-enroll-code').fill(ada.totp_code);
    await confirm.click();
    await expect(section).toContainText('Enabled');
    expect(ada.totp_enabled).toBe(true);

    await section.getByRole('button', { name: 'Disable 2FA' }).click();
    const disable = section.getByRole('button', { name: 'Disable 2FA' });
    await page.locator('#totp-disable-password').fill(ada.password);
    await page.locator('#totp-disable-code').fill('24681');
    await expect(disable).toBeDisabled();
    await page.locator('#totp-disable-code').fill('999999');
    await disable.click();
    await expect(section.getByRole('alert')).toHaveText('invalid one-time code');
    await page.locator('#totp-disable-code').fill(ada.totp_code);
    await disable.click();
    await expect(section.getByRole('button', { name: 'Enable 2FA' })).toHaveCount(1);
    expect(ada.totp_enabled).toBe(false);
    await context.close();
  });
});

test.describe('password section', () => {
  test('nine characters keep the button disabled; a different confirmation shows the mismatch at once', async () => {
    const { page, context } = await openProfile();
    const form = page.getByTestId('profile-password');
    const submit = form.getByRole('button', { name: 'Update password' });
    await page.locator('#pw-current').fill(ada.password);
    await page.locator('#pw-new').fill('123456789');
    await page.locator('#pw-confirm').fill('123456789');
    await expect(submit).toBeDisabled();
    await page.locator('#pw-new').fill('1234567890');
    await page.locator('#pw-confirm').fill('1');
    await expect(form).toContainText("Passwords don't match.");
    await page.locator('#pw-confirm').fill('1234567890');
    await submit.click();
    await expect(form).toContainText('Password updated.');
    expect(ada.password).toBe('1234567890');
    await expect(page.locator('#pw-current')).toHaveValue('');
    await context.close();
  });
});

test.describe('account deletion', () => {
  async function openDeletion(page: Page, email: string) {
    await page.getByRole('button', { name: 'Delete account' }).click();
    await page.locator('#delete-password').fill(ada.password);
    await page.locator('#delete-email').fill(email);
  }

  test('the sole owner of two organisations sees both names and only the close button', async () => {
    app.accounts.addOrg('Acme', { [ada.id]: [] }, [ada.id]);
    app.accounts.addOrg('Beta', { [ada.id]: [] }, [ada.id]);
    const { page, context } = await openProfile();
    await openDeletion(page, '  ADA@example.COM ');
    const dialog = page.getByRole('dialog');
    await dialog.getByRole('button', { name: 'Delete my account' }).click();
    await expect(page.getByTestId('sole-owner').locator('li')).toHaveText(['Acme', 'Beta']);
    await expect(dialog.getByRole('button')).toHaveText(['Close', 'Close']);
    await expect.poll(() => app.accounts.users.has(ada.id)).toBe(true);
    await context.close();
  });

  test('a deletion needs the e-mail typed; once done the user is signed out', async () => {
    const { page, context, base } = await openProfile();
    await openDeletion(page, 'someone@else.com');
    const confirm = page.getByRole('dialog').getByRole('button', { name: 'Delete my account' });
    await expect(confirm).toBeDisabled();
    await page.locator('#delete-email').fill('ada@example.com');
    await confirm.click();
    await page.waitForURL(`${base}/app/auth`);
    await expect.poll(() => app.accounts.users.has(ada.id)).toBe(false);
    await context.close();
  });
});
