import { mount } from 'svelte';
import Boot from './Boot.svelte';

const target = document.getElementById('app');
if (!target) throw new Error('The page has no #app element.');
mount(Boot, { target });
